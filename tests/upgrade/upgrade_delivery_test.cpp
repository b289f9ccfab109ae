// Whole runs of the tool against the simulated device through the rig, in
// both protocol generations: what the device received must be exactly what
// the tool carries, unscrambled, with the right framing.
#include <gtest/gtest.h>

#include <vector>

#include "upgrade/upgrade.h"
#include "tests/rig/test_rig.h"

namespace zr90::sim {
namespace {

std::vector<uint8_t> Prefix(std::span<const uint8_t> data, int32_t length) {
  return {data.begin(), data.begin() + length};
}

class RigRun : public ::testing::TestWithParam<uint8_t> {};

TEST_P(RigRun, FullUpgradeDeliversEveryImage) {
  TestRigOptions o;
  o.device.bootLoader = GetParam() == 1 ? Version{1, 2} : Version{1, 3};
  o.startTickMs = 0xFFFFF000u;  // the tick counter wraps during the run
  TestRig rig(o);
  rig.clock.SetTimeLimitUs(3'600'000'000ull);
  rig.console.QueueKeys("yk");
  EXPECT_EQ(RunUpgrade(rig.state), 0);

  const SessionRecord& s = rig.device.Session();
  const ImageSet& im = rig.Images();
  EXPECT_EQ(s.outcome, SessionOutcome::Completed) << rig.deviceLink->TranscriptText().substr(0, 2000);
  EXPECT_EQ(s.sections[1].data, Prefix(im.sections[1].data, im.sections[1].length));
  EXPECT_EQ(s.sections[3].data, Prefix(im.sections[3].data, im.sections[3].length));
  EXPECT_EQ(s.app, Prefix(im.app.data, im.app.transferSize));
  EXPECT_EQ(s.bootLoader, Prefix(im.bootLoader.data, im.bootLoader.transferSize));
  EXPECT_EQ(s.bootSumAsked, GetParam() == 2);
  EXPECT_EQ(rig.console.KeysLeft(), 0u);
  EXPECT_FALSE(rig.clock.EnteredEndlessWait());
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, RigRun, ::testing::Values(1, 2));

TEST(RigRunFaults, WrongHelloEndsInTheSearchFailure) {
  TestRigOptions o;
  o.device.faults.helloReply = std::vector<uint8_t>{0x55, 0xAA, 0x98};
  TestRig rig(o);
  rig.clock.SetTimeLimitUs(600'000'000ull);
  EXPECT_THROW(RunUpgrade(rig.state), EndlessWait);
  EXPECT_EQ(rig.device.Session().number, 0u);
}

// Generation 1 reads an App block's sum without a limit: with the sum
// withheld the tool waits for ever, and the rig's default cap on virtual time
// ends the run there rather than letting it hang the suite.
TEST(RigRunFaults, AWaitWithoutEndStopsAtTheRigsCapOnVirtualTime) {
  TestRigOptions o;
  o.device.bootLoader = Version{1, 2};
  o.device.faults.missingSumByte[2] = MissingSumByte{1, 1};
  TestRig rig(o);
  rig.console.QueueKeys("yk");
  EXPECT_THROW(RunUpgrade(rig.state), VirtualTimeExhausted);
  EXPECT_EQ(rig.clock.NowUs(), *o.virtualTimeLimitUs);
  EXPECT_EQ(rig.device.Session().counters[2].attempts, 1u);
}

}  // namespace
}  // namespace zr90::sim
