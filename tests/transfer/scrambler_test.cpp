// The scrambler against the shared test vector: the key made from the
// vector's challenge, the wire bytes of the first block, and wire bytes that
// depend on the image byte alone.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "base/upgrade_state.h"
#include "handshake/authenticate.h"
#include "images/image_set.h"
#include "transfer/scrambler.h"

namespace zr90 {
namespace {

constexpr std::array<uint8_t, 16> kVectorChallenge{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                                   0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

UpgradeState StateWithVectorKey(const ImageSet& images) {
  UpgradeState state;
  state.images = &images;
  ComputeLegalizeResponse(kVectorChallenge, state.device.linkKey);
  return state;
}

TEST(Scrambler, MatchesTheSharedTestVector) {
  std::array<uint8_t, 512> image{};
  image[0] = 0x00;
  image[1] = 0x01;
  image[2] = 0xFF;
  image[3] = 0x80;
  ImageSet images;
  images.app.data = image;
  images.app.transferSize = 512;
  UpgradeState state = StateWithVectorKey(images);
  PrepareNextBlock(state, kSourceApp);
  EXPECT_EQ(state.transfer.blockBuffer[0], 0x2B);
  EXPECT_EQ(state.transfer.blockBuffer[1], 0x24);
  EXPECT_EQ(state.transfer.blockBuffer[2], 0xFA);
  EXPECT_EQ(state.transfer.blockBuffer[3], 0xAB);
  EXPECT_EQ(state.transfer.imageOffset, 256u);
}

TEST(Scrambler, WireBytesDependOnlyOnTheImageByte) {
  // Two equal blocks at different places give equal wire blocks, and the
  // byte equal to k1 XOR k2 (0x70 here) maps to nibbleTable[0] twice.
  std::array<uint8_t, 512> image{};
  image.fill(0x70);
  ImageSet images;
  images.bootLoader.data = image;
  images.bootLoader.transferSize = 512;
  UpgradeState state = StateWithVectorKey(images);
  PrepareNextBlock(state, kSourceBootLoader);
  const auto first = state.transfer.blockBuffer;
  PrepareNextBlock(state, kSourceBootLoader);
  EXPECT_EQ(first, state.transfer.blockBuffer);
  const uint8_t expected = static_cast<uint8_t>(nibbleTable[0] << 4 | nibbleTable[0]);
  for (uint8_t byte : first) EXPECT_EQ(byte, expected);
  EXPECT_EQ(state.transfer.imageOffset, 512u);
}

}  // namespace
}  // namespace zr90
