// The embedded test release against its files, the image set invariants, and
// the BootLoader byte sum.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "base/upgrade_state.h"
#include "images/boot_sum.h"
#include "images/image_set.h"
#include "tests/rig/release_files.h"

namespace zr90 {
namespace {

using testing::ReadBytes;

TEST(CarriedImageSet, HoldsTheTestReleaseFilesByteForByte) {
  testing::ExpectSetMatchesFolder(CarriedImageSet(), ZR90_TEST_RELEASE_DIR);
}

TEST(CarriedImageSet, KeepsTheInvariantsThePhasesRelyOn) {
  testing::ExpectSetInvariants(CarriedImageSet());
}

TEST(CarriedImageSet, TestReleaseIsChineseWithSmallImages) {
  const ImageSet& set = CarriedImageSet();
  EXPECT_EQ(set.sections[kConfigBlockIndex].data[kLanguageByteOffset], 2);
  EXPECT_EQ(set.sections[0].length, 0);
  EXPECT_EQ(set.sections[kConfigBlockIndex].length, 27);
  EXPECT_EQ(set.sections[kImageSectionIndex].length, 40 * 256);
  EXPECT_EQ(set.app.transferSize, 24 * 256);
  EXPECT_EQ(set.bootLoader.transferSize, 20 * 256);
  EXPECT_EQ(set.app.version, 0x0304u);
  EXPECT_EQ(set.bootLoader.version, 0x0104u);
}

TEST(CarriedImageSet, IsOneObjectForTheWholeRun) {
  EXPECT_EQ(&CarriedImageSet(), &CarriedImageSet());
}

// SumBootImage over a BootLoader the test builds itself.
class SumBootImageTest : public ::testing::Test {
 protected:
  // Puts the given bytes into the fixture's own set and points the state at it, so SumBootImage
  // reads only them and returns the fresh total.
  uint32_t Sum(const std::vector<uint8_t>& data, int32_t transferSize) {
    set_.bootLoader.data = data;
    set_.bootLoader.transferSize = transferSize;
    state_.images = &set_;
    state_.transfer.bootImageSum = 0xDEADBEEF;  // recomputed in full, never added to
    SumBootImage(state_);
    return state_.transfer.bootImageSum;
  }

  ImageSet set_;
  UpgradeState state_;
};

TEST_F(SumBootImageTest, AddsTheStoredBytesAsUnsigned) {
  std::vector<uint8_t> ramp(512);
  std::iota(ramp.begin(), ramp.end(), uint8_t{0});  // 0..255 twice
  // Each 256-byte run adds 0+1+...+255 = 32640, so the two runs give 65280.
  EXPECT_EQ(Sum(ramp, 512), 2u * (255u * 256u / 2u));
  // Bytes at or above 0x80 must add as 128 and 255, not as negative values: 0x80+0xFF+0x01 =
  // 0x180.
  EXPECT_EQ(Sum({0x80, 0xFF, 0x01}, 3), 0x80u + 0xFFu + 0x01u);
}

TEST_F(SumBootImageTest, StopsAtTheTransferSize) {
  std::vector<uint8_t> data(512, 0x01);
  std::fill(data.begin() + 256, data.end(), 0xFF);
  // Only the first 256 bytes, each 0x01, are summed, giving 256; reading past the transfer size
  // would add 256 × 0xFF = 65280.
  EXPECT_EQ(Sum(data, 256), 256u);
}

TEST_F(SumBootImageTest, AllOnesSumTo255TimesTheSize) {
  // The largest case, 1,048,576 bytes of 0xFF, sums to 267,386,880, which still fits in 32 bits.
  for (int32_t size : {256, 37888, 256 * 4096}) {
    EXPECT_EQ(Sum(std::vector<uint8_t>(static_cast<size_t>(size), 0xFF), size),
              255u * static_cast<uint32_t>(size))
        << size;
  }
}

TEST_F(SumBootImageTest, EmptyImageSumsToZero) {
  EXPECT_EQ(Sum({}, 0), 0u);
  // A transfer size of zero reads none of the stored data.
  EXPECT_EQ(Sum({1, 2, 3}, 0), 0u);
}

// Checks the carried BootLoader against an unsigned byte sum of the release file itself, so the
// embedded bytes and the summing agree.
TEST_F(SumBootImageTest, CarriedBootLoaderSumsLikeItsFile) {
  const std::vector<uint8_t> file = ReadBytes(std::string(ZR90_TEST_RELEASE_DIR) + "/bootloader.bin");
  state_.images = &CarriedImageSet();
  SumBootImage(state_);
  EXPECT_EQ(state_.transfer.bootImageSum, std::accumulate(file.begin(), file.end(), uint32_t{0}));
}

}  // namespace
}  // namespace zr90
