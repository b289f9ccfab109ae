// The byte sum of the stored BootLoader image that the device's own sum of the
// whole image is checked against at the end of the BootLoader phase.
#pragma once

#include <cstdint>
#include <span>

namespace zr90 {

struct UpgradeState;

/// Unsigned 32-bit sum of bytes 0..size-1 of data (size not beyond data).
uint32_t ByteSum(std::span<const uint8_t> data);

/// Sets state.transfer.bootImageSum to the sum of the stored BootLoader bytes
/// 0..transferSize-1 of state.images.
void SumBootImage(UpgradeState& state);

}  // namespace zr90
