// The ending a run tells its console beside the texts (the page's status
// line shows it): one per run, for every way a run ends, told before the
// final key read or the endless wait; and the device's BootLoader wait,
// announced as long as the run then really waits.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "upgrade/upgrade.h"
#include "base/run_endings.h"
#include "base/run_record_hook.h"
#include "link/protocol_bytes.h"
#include "tests/rig/test_rig.h"

namespace zr90 {
namespace {

struct EndingCase {
  const char* name;
  sim::Version software;  // on the device; the rig carries 3.4 and BootLoader 1.4
  sim::Version bootLoader;
  std::function<void(sim::TestRigOptions&)> apply;
  const char* keys;
  RunEnding ending;
  bool endsWithKeyPress;  // else the endless wait
};

void NoChange(sim::TestRigOptions&) {}

const EndingCase kCases[] = {
    {"all three phases", {3, 3}, {1, 3}, NoChange, "yk", RunEnding::kComplete, true},
    {"software only", {3, 3}, {1, 4}, NoChange, "yk", RunEnding::kComplete, true},
    {"equal software counts as needed", {3, 4}, {1, 4}, NoChange, "yk", RunEnding::kComplete, true},
    {"nothing needed", {3, 5}, {1, 4}, NoChange, "k", RunEnding::kNothingNeeded, true},
    {"declined with N", {3, 3}, {1, 3}, NoChange, "nk", RunEnding::kDeclined, true},
    {"declined with E", {3, 3}, {1, 4}, NoChange, "ek", RunEnding::kDeclined, true},
    {"authentication refused", {3, 3}, {1, 3},
     [](sim::TestRigOptions& o) { o.device.faults.finalStatus = BYTE_FAIL; }, "yk", RunEnding::kRefused, true},
    {"echo check refused", {3, 3}, {1, 3}, [](sim::TestRigOptions& o) { o.device.faults.refuseEchoCheck = true; }, "",
     RunEnding::kRefused, false},
    {"device silent at its identity", {3, 3}, {1, 3},
     [](sim::TestRigOptions& o) { o.device.faults.silentAfterTx = 8; }, "", RunEnding::kRefused, false},
    {"App header refused", {3, 3}, {1, 3},
     [](sim::TestRigOptions& o) { o.device.faults.appHeaderEchoWrong[2] = true; }, "y", RunEnding::kRefused, false},
    {"App phase failed", {3, 3}, {1, 3},
     [](sim::TestRigOptions& o) { o.device.faults.appStatus = {{2, BYTE_FAIL}}; }, "y", RunEnding::kPhaseFailed,
     false},
    {"BootLoader sum wrong", {3, 3}, {1, 3}, [](sim::TestRigOptions& o) { o.device.faults.wrongBootSum = true; }, "y",
     RunEnding::kPhaseFailed, false},
    {"cable pulled in Phase-1", {3, 3}, {1, 3}, [](sim::TestRigOptions& o) { o.device.faults.goneAfterRx = 200; },
     "y", RunEnding::kCablePulled, false},
    // A port that went away is a pulled cable, whichever step noticed it.
    {"cable pulled at the identity read", {3, 3}, {1, 3},
     [](sim::TestRigOptions& o) { o.device.faults.goneAfterRx = 3; }, "", RunEnding::kCablePulled, false},
    {"cable pulled in the authentication", {3, 3}, {1, 3},
     [](sim::TestRigOptions& o) { o.device.faults.goneAfterRx = 10; }, "yk", RunEnding::kCablePulled, true},
    {"no device", {3, 3}, {1, 3}, [](sim::TestRigOptions& o) { o.devicePort = false; }, "", RunEnding::kNoDevice,
     false},
};

// Hears the ending the record would.
class EndingListener final : public RunRecordHook {
 public:
  void Milestone(const UpgradeState&, RunMilestone) override {}
  void PhaseStarted(const UpgradeState&, UpgradePhase) override {}
  void PhaseCompleted(const UpgradeState&, UpgradePhase) override {}
  void ErrorLinePrinted(const UpgradeState&, int) override {}
  void ProgressShown(const UpgradeState&, int) override {}
  void DeviceWritingStarted(const UpgradeState&, uint32_t) override {}
  bool RunEnded(const UpgradeState&, RunEnding ending) override {
    endings.push_back(ending);
    return true;
  }
  std::vector<RunEnding> endings;
};

// The page and the record hear one ending, decided once.
TEST(RunEnding, EachWayARunEndsIsToldOnceBeforeItsKeyReadOrWait) {
  for (const EndingCase& c : kCases) {
    SCOPED_TRACE(c.name);
    sim::TestRigOptions options;
    options.device.software = c.software;
    options.device.bootLoader = c.bootLoader;
    c.apply(options);
    sim::TestRig rig(options);
    rig.console.QueueKeys(c.keys);
    EndingListener record;
    rig.state.options.hooks.Add(record);
    bool waitedWithoutEnd = false;
    try {
      EXPECT_EQ(RunUpgrade(rig.state), 0);
    } catch (const sim::EndlessWait&) {
      waitedWithoutEnd = true;
    }
    EXPECT_EQ(waitedWithoutEnd, !c.endsWithKeyPress);
    const auto& endings = rig.console.Endings();
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(PageStateOf(endings[0].ending), PageStateOf(c.ending));
    EXPECT_EQ(record.endings, std::vector<RunEnding>{c.ending});
    // Told before the final key read, after every other one.
    EXPECT_EQ(endings[0].keyReadsBefore, rig.console.KeyReads() - (c.endsWithKeyPress ? 1 : 0));
  }
}

// The search ends in the no-device ending also when the device's port takes
// no time-outs: the endless wait holding the port, or a batch run's exit 3
// with the port closed.
TEST(RunEnding, PortTimeoutsThatCannotBeSetEndTheRunAsNoDevice) {
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "default run");
    sim::TestRig rig;
    rig.deviceLink->failLinkTimeouts = true;
    rig.state.options.batchRun = batch;
    int status = -1;
    try {
      RunUpgrade(rig.state);
    } catch (const sim::EndlessWait&) {
      EXPECT_FALSE(batch);
      EXPECT_TRUE(rig.state.link.portHandle);
    } catch (const sim::ProcessEnded& ended) {
      status = ended.exitStatus;
      EXPECT_FALSE(rig.state.link.portHandle);
    }
    EXPECT_EQ(status, batch ? 3 : -1);
    EXPECT_EQ(rig.clock.EnteredEndlessWait(), !batch);
    ASSERT_EQ(rig.console.Endings().size(), batch ? 0u : 1u);
    if (!batch) {
      EXPECT_EQ(rig.console.Endings()[0].ending, RunEnding::kNoDevice);
    }
    EXPECT_NE(rig.console.Output().find("..SetCommTimeouts fail: "), std::string::npos) << rig.console.Output();
  }
}

// The page counts the wait down from the announced length: it must be the
// wait the run then makes, to the millisecond, and only when the device
// writes a BootLoader.
TEST(RunEnding, TheBootLoaderWaitIsAnnouncedAsLongAsItLasts) {
  for (const sim::Version bootLoader : {sim::Version{1, 3}, sim::Version{1, 4}}) {
    sim::TestRigOptions options;
    options.device.software = {3, 3};
    options.device.bootLoader = bootLoader;
    sim::TestRig rig(options);
    rig.console.QueueKeys("yk");
    ASSERT_EQ(RunUpgrade(rig.state), 0);
    const auto& writes = rig.console.DeviceWrites();
    if (bootLoader.minor == 4) {
      EXPECT_TRUE(writes.empty());
      continue;
    }
    ASSERT_EQ(writes.size(), 1u);
    const uint64_t waitedUs = rig.console.Endings().at(0).atUs - writes[0].atUs;
    EXPECT_GT(waitedUs, writes[0].waitMs * 1000ull);
    EXPECT_LE(waitedUs, writes[0].waitMs * 1000ull + 2000);
    const float seconds = static_cast<float>(rig.Images().bootLoader.transferSize) / 466.0f + 5.0f;
    EXPECT_EQ(writes[0].waitMs, static_cast<uint32_t>(1000.0 * static_cast<double>(seconds)));
  }
}

}  // namespace
}  // namespace zr90
