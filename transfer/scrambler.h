// The per-run block scrambler of the App and BootLoader images: wire byte =
// nibble substitution of (image byte XOR k1 XOR k2), with k1 and k2 taken
// from the run's LinkKey. The SPI sections are sent as stored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zr90 {

struct UpgradeState;
struct LinkKey;
struct TransferState;

inline constexpr uint8_t kSourceApp = 1;
inline constexpr uint8_t kSourceBootLoader = 2;

/// Key positions and substitution shared with the device.
inline constexpr size_t firstKeyIndex = 7;
inline constexpr size_t secondKeyIndex = 12;
inline constexpr size_t derivedKeyIndex = 4;
inline constexpr std::array<uint8_t, 16> nibbleTable{0xB, 0x4, 0xE, 0x1, 0x8, 0xD, 0x6, 0x2,
                                                     0xF, 0x0, 0x9, 0x7, 0x3, 0xC, 0x5, 0xA};

/// Takes the 256 bytes at imageOffset of the App (1) or BootLoader (2)
/// image, advances imageOffset by 256, and XORs them with k1 into blockBuffer.
void FetchBlock(UpgradeState& state, uint8_t source);
/// XORs blockBuffer with k2.
void MaskBlock(TransferState& transfer, const LinkKey& key);
/// Passes both nibbles of every blockBuffer byte through nibbleTable.
void SubstituteNibbles(TransferState& transfer);

/// FetchBlock, MaskBlock, SubstituteNibbles: the next block as it goes on
/// the wire.
void PrepareNextBlock(UpgradeState& state, uint8_t source);

}  // namespace zr90
