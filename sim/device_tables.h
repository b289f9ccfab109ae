// The device's own copy of the values it shares with the upgrade tool, and
// the device-side computations built on them: the challenge key, the expected
// response, undoing the block scrambling, decoding the App header code, the
// identity reply. Written from the device's side on purpose: the simulator
// never calls the tool's code, so a fault there cannot hide behind the same
// fault here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace zr90::sim {

// Bytes the device speaks.
inline constexpr uint8_t kOk = 0xAA;
inline constexpr uint8_t kFail = 0xEE;
inline constexpr uint8_t kDone = 0xFD;
inline constexpr uint8_t kRefuse = 0xDD;
inline constexpr uint8_t kPhaseSpi = 0xF1;
inline constexpr uint8_t kPhaseApp = 0xF2;
inline constexpr uint8_t kPhaseBoot = 0xF3;
inline constexpr uint8_t kSkipSpi = 0x1F;
inline constexpr uint8_t kSkipApp = 0x2F;
inline constexpr uint8_t kSkipBoot = 0x3F;
inline constexpr uint8_t kSpiErase = 0xF1;     // same value as the Phase-1 marker
inline constexpr uint8_t kSectionStart = 0xB1;
inline constexpr uint8_t kSectionsEnd = 0xB2;
inline constexpr uint8_t kBootErase = 0xD1;
inline constexpr uint8_t kBootAbort = 0xEA;
inline constexpr uint8_t kBootSum = 0xCC;
inline constexpr std::array<uint8_t, 3> kHello{0x55, 0xAA, 0x99};
inline constexpr uint32_t kBootAddress = 0x2100;
inline constexpr size_t kBlockSize = 256;

// Challenge handling. Work-buffer byte i takes the challenge byte at
// kWorkFromChallenge[i] (the tool gathers 32-bit words and stores them least
// significant byte first; this is the resulting placement).
inline constexpr std::array<uint8_t, 16> kGatherOrder{5, 12, 0, 9, 14, 3, 7, 10,
                                                      1, 15, 6, 11, 8, 2, 13, 4};
inline constexpr std::array<uint8_t, 10> kResponseIndex{3, 14, 7, 0, 11, 5, 9, 12, 1, 6};
inline constexpr uint8_t kResponseMask = 0x5A;
inline constexpr std::array<uint8_t, 6> kDerivedPositions{2, 9, 13, 0, 6, 11};

inline constexpr uint8_t kMaskSoftware = 0x3C;  // identity group A
inline constexpr uint8_t kMaskSerial = 0xA5;    // identity group B
inline constexpr uint8_t kMaskBoot = 0x69;      // identity group C

inline constexpr size_t kFirstKeyIndex = 7;
inline constexpr size_t kSecondKeyIndex = 12;
inline constexpr size_t kDerivedKeyIndex = 4;
inline constexpr std::array<uint8_t, 16> kNibbleTable{0xB, 0x4, 0xE, 0x1, 0x8, 0xD, 0x6, 0x2,
                                                      0xF, 0x0, 0x9, 0x7, 0x3, 0xC, 0x5, 0xA};

inline constexpr uint32_t kHeaderMask = 0x5A3C96E1;
inline constexpr unsigned kHeaderShift = 3;
inline constexpr uint32_t kHeaderAddend = 7;

/// What the device derives from the challenge it sent.
struct DeviceKey {
  std::array<uint8_t, 16> keyTable{};
  std::array<uint8_t, 6> derived{};
  std::array<uint8_t, 10> expectedResponse{};
  uint8_t blockKey = 0;  // first key byte XOR second key byte
};

/// The key material for one challenge.
DeviceKey DeriveKey(const std::array<uint8_t, 16>& challenge);

/// Undoes the scrambling of one wire byte with the run's key.
uint8_t Unscramble(uint8_t wireByte, const DeviceKey& key);

/// The five header bytes the device expects for an App of this size.
std::array<uint8_t, 5> AppHeaderCode(uint32_t transferSize);

/// The App size announced by a header code, or nothing when its two check
/// bytes do not agree with its three value bytes.
std::optional<uint32_t> DecodeAppHeader(const std::array<uint8_t, 5>& code);

struct Version {
  uint32_t major = 0;  // 24 bits
  uint8_t minor = 0;
};

/// The fourteen identity bytes as they travel.
std::array<uint8_t, 14> IdentityReply(Version software, uint32_t serialNumber,
                                      std::array<uint8_t, 2> spare, Version bootLoader);

/// 1 or 2, from the BootLoader version, by the rule the tool uses too.
uint8_t GenerationFor(Version bootLoader);

/// What sets the device's two generations apart, one row each.
struct DeviceGenerationRules {
  size_t sumBytes;              // SPI and BootLoader block sums: 1 (the low byte) or 2 (high first)
  bool confirmsBlocks;          // BYTE_OK after each accepted SPI and BootLoader block (and
                                // after an abort on the last BootLoader block, which the tool reads)
  bool sendsImageSum;           // the BootLoader phase may ask for the whole image's sum
  uint32_t spiRejectionBudget;  // SPI rejections after which the tool gives up; 0: never
};

inline constexpr DeviceGenerationRules kDeviceGeneration1{
    .sumBytes = 1, .confirmsBlocks = false, .sendsImageSum = false, .spiRejectionBudget = 0};
inline constexpr DeviceGenerationRules kDeviceGeneration2{
    .sumBytes = 2, .confirmsBlocks = true, .sendsImageSum = true, .spiRejectionBudget = 10};

constexpr const DeviceGenerationRules& DeviceRulesFor(uint8_t generation) {
  return generation == 2 ? kDeviceGeneration2 : kDeviceGeneration1;
}

/// Unsigned sum of the bytes.
uint32_t ByteSum(std::span<const uint8_t> bytes);

}  // namespace zr90::sim
