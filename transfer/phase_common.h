// Small pieces the three transfer phases share.
#pragma once

#include <cstdint>
#include <span>

namespace zr90 {

struct UpgradeState;

/// Sends a 32-bit word most significant byte first, one command byte each.
void SendWord(UpgradeState& state, uint32_t word);

/// Unsigned sum of a block's bytes, each taken as 0..255.
uint32_t BlockSum(std::span<const uint8_t> block);

}  // namespace zr90
