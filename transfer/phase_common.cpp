// Helpers shared by the transfer phases.
#include "transfer/phase_common.h"

#include "link/link.h"

namespace zr90 {

void SendWord(UpgradeState& state, uint32_t word) {
  for (int shift = 24; shift >= 0; shift -= 8) SendCommand(state, static_cast<uint8_t>(word >> shift));
}

uint32_t BlockSum(std::span<const uint8_t> block) {
  uint32_t sum = 0;
  for (uint8_t byte : block) sum += byte;
  return sum;
}

}  // namespace zr90
