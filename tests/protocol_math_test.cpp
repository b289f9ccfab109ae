// The tool's own computations that the device must agree with, checked
// against the shared test vectors, and the single-precision rules of the
// version comparison and the generation choice.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "upgrade/version_report.h"
#include "base/upgrade_state.h"
#include "handshake/authenticate.h"
#include "handshake/generation_rules.h"
#include "handshake/identity.h"
#include "images/image_set.h"
#include "transfer/app_phase.h"
#include "transfer/scrambler.h"

namespace zr90 {
namespace {

// The challenge of the shared test vector: sixteen consecutive bytes. StateWithVectorKey reuses
// it, so the scrambler tests' expected wire bytes rest on the same key.
constexpr std::array<uint8_t, 16> kVectorChallenge{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                                   0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

// Pins all three results of one ComputeLegalizeResponse call: the key table, the six derived words
// and the ten-byte response. A change to any step of the derivation then shows here, even where
// the response alone would not reveal it.
TEST(Legalize, MatchesTheSharedTestVector) {
  LinkKey key;
  const std::array<uint8_t, 10> response = ComputeLegalizeResponse(kVectorChallenge, key);
  EXPECT_EQ(key.keyTable, (std::array<uint8_t, 16>{0x91, 0x01, 0xC1, 0x51, 0xA1, 0x71, 0x31, 0xE1, 0xB1, 0x61,
                                                   0xF1, 0x11, 0x41, 0xD1, 0x21, 0x81}));
  EXPECT_EQ(key.derivedBytes, (std::array<uint32_t, 6>{0x90, 0x90, 0xF0, 0x90, 0xD0, 0x50}));
  EXPECT_EQ(response, (std::array<uint8_t, 10>{0x0B, 0x7B, 0xBB, 0xCB, 0x4B, 0x2B, 0x3B, 0x1B, 0x5B, 0x6B}));
}

// Two separate LinkKey objects filled from one challenge must agree in every output, so the
// results depend on the challenge alone.
TEST(Legalize, SameChallengeGivesSameKeyAndResponse) {
  std::array<uint8_t, 16> challenge{};
  // i * 37 + 5, cut to eight bits, gives sixteen distinct bytes (5, 42, 79, 116, ...), so this
  // challenge is not uniform.
  for (size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<uint8_t>(i * 37 + 5);
  LinkKey first;
  LinkKey second;
  EXPECT_EQ(ComputeLegalizeResponse(challenge, first), ComputeLegalizeResponse(challenge, second));
  EXPECT_EQ(first.keyTable, second.keyTable);
  EXPECT_EQ(first.derivedBytes, second.derivedBytes);
}

TEST(Legalize, NibbleSwapOfUniformChallenges) {
  // A challenge of one repeated byte rearranges to itself, so keyTable shows
  // the nibble swap alone: 0x3C becomes 0xC3, 0x00 and 0xFF stay.
  for (const auto& [in, out] : {std::pair<uint8_t, uint8_t>{0x3C, 0xC3}, {0x00, 0x00}, {0xFF, 0xFF}}) {
    std::array<uint8_t, 16> challenge{};
    challenge.fill(in);
    LinkKey key;
    ComputeLegalizeResponse(challenge, key);
    // Every entry of keyTable must hold the swapped value, not just the first.
    for (uint8_t byte : key.keyTable) EXPECT_EQ(byte, out);
  }
}

// The scrambler takes its key from state.device.linkKey, so the shared vector's key is derived
// straight into it. The state holds the images only by pointer, so the caller's ImageSet must
// outlive the returned state.
UpgradeState StateWithVectorKey(const ImageSet& images) {
  UpgradeState state;
  state.images = &images;
  ComputeLegalizeResponse(kVectorChallenge, state.device.linkKey);
  return state;
}

// Only the first four image bytes are set and the rest stay zero. One PrepareNextBlock call fills
// blockBuffer from the App image and moves on by one block.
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
  // 256 after one call: the offset advances by exactly one block.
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
  // Two calls over the 512-byte image use it up.
  EXPECT_EQ(state.transfer.imageOffset, 512u);
}

// The five-byte App header code for a transfer size of 415744 bytes, which the device must compute
// the same way.
TEST(AppHeaderCode, MatchesTheSharedTestVector) {
  EXPECT_EQ(AppHeaderCode(415744), (std::array<uint8_t, 5>{0x3A, 0x07, 0xCE, 0x1B, 0xE1}));
}

struct VersionCase {
  uint32_t major;
  uint32_t minor;
  float value;
};

TEST(VersionValue, MinorDigitsFormTheFraction) {
  const VersionCase cases[] = {
      {1, 0, 1.0f}, {1, 5, 1.5f}, {1, 50, 1.5f}, {1, 1, 1.1f}, {1, 10, 1.1f}, {1, 100, 1.1f}, {1, 12, 1.12f},
  };
  for (const VersionCase& c : cases) {
    EXPECT_FLOAT_EQ(VersionValue(c.major, c.minor), c.value) << c.major << "." << c.minor;
  }
  EXPECT_EQ(VersionValue(1, 10), VersionValue(1, 1));
  EXPECT_LT(VersionValue(1, 12), VersionValue(1, 5));
  EXPECT_LT(VersionValue(1, 99), VersionValue(2, 0));
}

// The cases write a carried version word with the major in the high byte and the minor in the low
// byte: 3.4 is 0x0304 and 1.10 is 0x010A. The last two fields are the flags CompareVersions is
// expected to set.
struct CompareCase {
  uint32_t carriedApp, carriedBoot;  // version words
  uint32_t deviceSwMajor, deviceSwMinor, deviceBootMajor, deviceBootMinor;
  uint8_t software, bootLoader;
};

// Software is needed when the carried version is at least the device's, so equal counts. The
// BootLoader is needed only when the carried one is strictly newer. A device reporting software
// 0xFFFFFF.0xFF still gets software, although that value lies far above 3.4.
TEST(CompareVersions, EqualSoftwareCountsEqualBootLoaderDoesNot) {
  const CompareCase cases[] = {
      {0x0304, 0x0104, 3, 4, 1, 4, 1, 0},                // equal: software yes, BootLoader no
      {0x0304, 0x0104, 3, 5, 1, 3, 0, 1},                // only the BootLoader is newer
      {0x0304, 0x0104, 0xFFFFFF, 0xFF, 1, 4, 1, 0},      // a device without software
      {0x0304, 0x0104, 4, 0, 1, 4, 0, 0},                // nothing to do
      {0x010A, 0x010A, 1, 1, 1, 1, 1, 0},                // 1.10 against 1.1: equal
      {0x010C, 0x010C, 1, 5, 1, 5, 0, 0},                // 1.12 against 1.5: lower
  };
  for (const CompareCase& c : cases) {
    ImageSet images;
    images.app.version = c.carriedApp;
    images.bootLoader.version = c.carriedBoot;
    const DeviceIdentity device{c.deviceSwMajor, c.deviceSwMinor, 0, c.deviceBootMajor, c.deviceBootMinor};
    const VersionNeeds needs = CompareVersions(images, device);
    EXPECT_EQ(needs.softwareUpdateNeeded, c.software) << c.deviceSwMajor << "." << c.deviceSwMinor;
    EXPECT_EQ(needs.bootLoaderUpdateNeeded, c.bootLoader) << c.deviceBootMajor << "." << c.deviceBootMinor;
  }
}

// Unlike VersionValue, this scales the minor by a tenth. So 1.10 counts as 2.0 and 0.12 as 1.2. By
// these cases, 1.2 and below give generation 1, while 1.3 and 2.0 give generation 2.
TEST(Generation, MinorScaledByExactlyOneTenth) {
  EXPECT_EQ(GenerationForBootLoader(1, 2), 1);
  EXPECT_EQ(GenerationForBootLoader(1, 3), 2);
  EXPECT_EQ(GenerationForBootLoader(2, 0), 2);
  EXPECT_EQ(GenerationForBootLoader(1, 10), 2);  // counts as 2.0
  EXPECT_EQ(GenerationForBootLoader(0, 12), 1);  // counts as 1.2
  EXPECT_EQ(GenerationForBootLoader(1, 0), 1);
}

}  // namespace
}  // namespace zr90
