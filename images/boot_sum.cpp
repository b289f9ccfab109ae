// The one computation over the carried images: the BootLoader byte sum.
#include <algorithm>
#include <cstddef>

#include "base/upgrade_state.h"
#include "images/boot_sum.h"
#include "images/image_set.h"

namespace zr90 {

uint32_t ByteSum(std::span<const uint8_t> data) {
  uint32_t sum = 0;
  for (uint8_t byte : data) sum += byte;
  return sum;
}

void SumBootImage(UpgradeState& state) {
  const BootLoaderImage& boot = state.images->bootLoader;
  // The stored data is never shorter than the transfer size; clamp anyway so
  // a broken set cannot read past its end.
  const size_t size = std::min(static_cast<size_t>(std::max(boot.transferSize, int32_t{0})),
                               boot.data.size());
  state.transfer.bootImageSum = ByteSum(boot.data.first(size));
}

}  // namespace zr90
