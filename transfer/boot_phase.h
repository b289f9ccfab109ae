// Phase-3: the BootLoader image, in both protocol generations.
#pragma once

#include <cstdint>

namespace zr90 {

struct UpgradeState;

inline constexpr uint8_t BOOT_ERASE = 0xD1;  // erase request, echoed when erased
inline constexpr uint8_t BOOT_SUM = 0xCC;    // generation 2: ask for the image sum
inline constexpr uint32_t BOOT_ADDRESS = 0x2100;

/// Phase-3 by the rules of the device's generation: BYTE_DONE when the
/// BootLoader was written (and, where the generation checks it, its sum
/// matched), else BYTE_FAIL.
uint8_t RunBootPhase(UpgradeState& state);

}  // namespace zr90
