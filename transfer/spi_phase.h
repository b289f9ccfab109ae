// Phase-1: the four SPI flash sections, in both protocol generations.
#pragma once

#include <cstdint>

namespace zr90 {

struct UpgradeState;

inline constexpr uint8_t SPI_ERASE = 0xF1;      // erase request, echoed when erased
inline constexpr uint8_t SECTION_START = 0xB1;  // opens one section; echoed
inline constexpr uint8_t SECTIONS_END = 0xB2;   // closes the phase; echoed

/// Phase-1 by the rules of the device's generation: BYTE_DONE when all four
/// sections were written and the close acknowledged, else BYTE_FAIL.
uint8_t RunSpiPhase(UpgradeState& state);

}  // namespace zr90
