// Phase-2: the App image, announced by a five-byte header code and sent in
// scrambled 256-byte blocks, each answered with a sum and a status byte.
#pragma once

#include <array>
#include <cstdint>

namespace zr90 {

struct UpgradeState;

/// Header code constants shared with the device.
inline constexpr uint32_t headerMask = 0x5A3C96E1;
inline constexpr uint32_t headerShift = 3;
inline constexpr uint32_t headerAddend = 7;

std::array<uint8_t, 5> AppHeaderCode(int32_t transferSize);

/// True when the device echoed all five header bytes; false after
/// "Error3!!!!!" on the console.
[[nodiscard]] bool SendAppHeader(UpgradeState& state);

/// BYTE_DONE after the last block, BYTE_FAIL when a status byte is not
/// BYTE_OK (or the device has gone away).
uint8_t RunAppPhase(UpgradeState& state);

}  // namespace zr90
