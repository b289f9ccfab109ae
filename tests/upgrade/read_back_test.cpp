// Reading the device back on the virtual clock: --verify after a complete
// run (a unit that answers at once, one that restarts and comes back on its
// port or under another name, one that never answers, one that holds other
// versions), the serial number that identifies and never judges, a unit a
// station upgraded lately, and --skip-current.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/run_endings.h"
#include "base/run_record_hook.h"
#include "base/upgrade_phase.h"
#include "link/protocol_bytes.h"
#include "tests/rig/test_rig.h"
#include "upgrade/read_back.h"
#include "upgrade/upgrade.h"

namespace zr90 {
namespace {

constexpr uint64_t kUsPerSecond = 1'000'000;
constexpr uint32_t kSerial = 0x0012ABCD;

// What the simulated unit does once its upgrade completed: it reports the
// versions it was sent (or keeps its old ones), and may restart, its port
// going away for a while and coming back, under its own name or another. The
// simulated device does the first two itself; a unit that comes back under
// another name is added here as its last phase completes.
class UnitAfterUpgrade final : public RunRecordHook {
 public:
  explicit UnitAfterUpgrade(sim::TestRig& rig) : rig_(rig) {}

  bool reportsNewVersions = true;
  std::optional<uint64_t> restartUs;  // the port is gone this long
  std::string comesBackAs;            // a path; empty: its own
  uint64_t completedUs = 0;           // when the last phase completed

  // The device's own settings, once the test has set the fields above.
  void Configure() {
    sim::DeviceConfig& config = rig_.device.MutableConfig();
    if (!reportsNewVersions) config.versionsAfter = sim::VersionsAfter::Never;
    if (restartUs && comesBackAs.empty()) config.restartUs = *restartUs;
  }

  void Milestone(const UpgradeState&, RunMilestone) override {}
  void PhaseStarted(const UpgradeState&, UpgradePhase) override {}
  void PhaseCompleted(const UpgradeState& state, UpgradePhase phase) override {
    const bool bootLoaderSent = state.decision.bootLoaderUpdateNeeded;
    if (phase != (bootLoaderSent ? UpgradePhase::kBoot : UpgradePhase::kApp)) return;
    completedUs = rig_.clock.NowUs();
    if (!restartUs || comesBackAs.empty()) return;
    // Its own port stays open for the run's last bytes but cannot be opened
    // again: the unit is listed under the other name once it is back.
    rig_.opener.RemovePortAt("COM3", completedUs);
    rig_.opener.AddDevicePort(comesBackAs, comesBackAs, rig_.device, completedUs + *restartUs);
  }
  void ErrorLinePrinted(const UpgradeState&, int) override {}
  void ProgressShown(const UpgradeState&, int) override {}
  void DeviceWritingStarted(const UpgradeState&, uint32_t) override {}
  bool RunEnded(const UpgradeState&, RunEnding) override { return true; }

 private:
  sim::TestRig& rig_;
};

sim::TestRigOptions UnitWith(sim::Version software, sim::Version bootLoader) {
  sim::TestRigOptions options;
  options.device.software = software;
  options.device.bootLoader = bootLoader;
  return options;
}

struct ReadBackRun {
  explicit ReadBackRun(sim::TestRigOptions options) : rig(std::move(options)), unit(rig) {
    rig.state.options.batchRun = true;
    rig.state.options.answerYes = true;
    rig.state.options.hooks.Add(unit);
  }

  int Run() {
    unit.Configure();
    startUs = rig.clock.NowUs();
    return RunUpgrade(rig.state);
  }
  std::string Console() const { return rig.console.Output(); }
  bool Printed(const std::string& text) const { return Console().find(text) != std::string::npos; }
  // Sessions the device opened with the echo check: one for the upgrade,
  // one for each read-back.
  uint32_t Sessions() const { return rig.device.Session().number; }

  sim::TestRig rig;
  UnitAfterUpgrade unit;
  uint64_t startUs = 0;
};

TEST(ReadBack, AUnitThatHoldsTheCarriedVersionsIsVerifiedAndDeclinedOnItsPort) {
  struct Case {
    const char* name;
    sim::Version software;
    sim::Version bootLoader;
    std::optional<uint64_t> restartUs;
  };
  for (const Case& c : {Case{"both sent, answers at once", {3, 3}, {1, 2}, std::nullopt},
                        Case{"only the BootLoader sent", {3, 5}, {1, 2}, std::nullopt},
                        Case{"only the software sent, restarts for 3 s", {3, 3}, {1, 4}, 3 * kUsPerSecond},
                        Case{"both sent, restarts for 100 s", {3, 3}, {1, 2}, 100 * kUsPerSecond}}) {
    SCOPED_TRACE(c.name);
    ReadBackRun run(UnitWith(c.software, c.bootLoader));
    run.unit.restartUs = c.restartUs;
    run.rig.state.options.readBack.verify = true;
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.rig.state.readBack.result, ReadBackResult::kVerified);
    EXPECT_EQ(run.rig.state.readBack.port, "COM3");
    // The unit restarted as its session completed and answered once back.
    EXPECT_EQ(run.rig.device.RestartsBy(run.rig.clock.NowUs()), c.restartUs ? 1u : 0u);
    if (c.restartUs) {
      EXPECT_GT(run.rig.state.readBack.waitedMs, 0u);
    }
    EXPECT_TRUE(run.Printed(": verified\n")) << run.Console();
    EXPECT_NE(run.rig.LogText().find("Read back: ZR-0012ABCD"), std::string::npos);
    // The read-back's session ends as a declined run's does: the device
    // heard "no" at the question.
    EXPECT_EQ(run.Sessions(), 2u);
    EXPECT_EQ(run.rig.device.Session().decision, std::optional<uint8_t>(BYTE_FAIL));
    EXPECT_EQ(run.rig.device.Session().outcome, sim::SessionOutcome::DecisionNo);
  }
}

TEST(ReadBack, AUnitThatDoesNotHoldTheCarriedVersionsInTimeIsNotVerified) {
  struct Case {
    const char* name;
    bool reportsNewVersions;
    std::optional<uint64_t> restartUs;
    uint32_t withinSeconds;
    ReadBackResult result;
    const char* line;
  };
  for (const Case& c : {
           Case{"keeps its old versions", false, std::nullopt, 120, ReadBackResult::kVersionsDiffer,
                "Read back: ZR-0012ABCD, software 3.3 (carried 3.4), BootLoader 1.2 (carried 1.4): "
                "not verified: upgrade again\n"},
           Case{"gone longer than allowed", true, 200 * kUsPerSecond, 120, ReadBackResult::kNoAnswer,
                "Read back: no answer within 120 s: not verified: upgrade again\n"},
           Case{"gone longer than a shorter time allowed", true, 30 * kUsPerSecond, 2, ReadBackResult::kNoAnswer,
                "Read back: no answer within 2 s: not verified: upgrade again\n"},
       }) {
    SCOPED_TRACE(c.name);
    ReadBackRun run(UnitWith({3, 3}, {1, 2}));
    run.unit.reportsNewVersions = c.reportsNewVersions;
    run.unit.restartUs = c.restartUs;
    run.rig.state.options.readBack.verify = true;
    run.rig.state.options.readBack.verifyWithinSeconds = c.withinSeconds;
    EXPECT_EQ(run.Run(), ExitStatusOf(RunEnding::kNotVerified));
    EXPECT_EQ(run.rig.state.readBack.result, c.result);
    EXPECT_TRUE(run.Printed(c.line)) << run.Console();
  }
}

// A byte of the first identity changed on the way made an image read as
// current that the unit still needs: the run skipped its phase. Read back,
// the unit still needs it, so the upgrade is not verified.
TEST(ReadBack, AnImageSkippedOnASpoiledFirstIdentityThatIsStillNeededIsNotVerified) {
  struct Case {
    const char* name;
    sim::Version bootLoader;
    uint64_t changedByte;  // hello (3), echo check (4), its verdict (1), then the identity
    const char* line;
  };
  for (const Case& c : {
           Case{"software read as newer", {1, 2}, 8 + 3,
                "Read back: ZR-0012ABCD, software 3.3 (carried 3.4), BootLoader 1.4: not verified: upgrade again\n"},
           Case{"BootLoader read as current", {1, 3}, 8 + 13,
                "Read back: ZR-0012ABCD, software 3.4, BootLoader 1.3 (carried 1.4): not verified: upgrade again\n"},
       }) {
    SCOPED_TRACE(c.name);
    ReadBackRun run(UnitWith({3, 3}, c.bootLoader));
    run.rig.deviceLink->faults.push_back({sim::LinkDirection::ToTool, c.changedByte, sim::LinkFaultKind::Change, {}});
    run.rig.state.options.readBack.verify = true;
    EXPECT_EQ(run.Run(), ExitStatusOf(RunEnding::kNotVerified));
    EXPECT_EQ(run.rig.state.readBack.result, ReadBackResult::kVersionsDiffer);
    EXPECT_TRUE(run.Printed(c.line)) << run.Console();
  }
}

TEST(ReadBack, TheTimeAllowedRunsFromTheRunsEndAndIsKeptWithinOneRound) {
  ReadBackRun run(UnitWith({3, 3}, {1, 2}));
  run.unit.restartUs = 1000 * kUsPerSecond;  // never within the time allowed
  run.rig.state.options.readBack.verify = true;
  run.rig.state.options.readBack.verifyWithinSeconds = 30;
  EXPECT_EQ(run.Run(), ExitStatusOf(RunEnding::kNotVerified));
  EXPECT_EQ(run.rig.state.readBack.waitedMs, 30'000u);
  // The read-back begins once the BootLoader's update wait is over and ends
  // past the 30 s by at most one round (a sleep and the failed opens).
  const uint64_t readBackUs = run.rig.clock.NowUs() - run.unit.completedUs;
  EXPECT_GT(readBackUs, 30 * kUsPerSecond);
  EXPECT_LT(readBackUs, 31 * kUsPerSecond);
  EXPECT_EQ(run.Sessions(), 1u);  // it never came back: no second session
  EXPECT_EQ(run.rig.device.Session().outcome, sim::SessionOutcome::Completed);
}

TEST(ReadBack, TheSerialNumberIdentifiesTheUnitAndNeverJudgesTheRun) {
  // A byte of the serial number changed on the way to the PC at the start:
  // the unit read back on its own port is still this unit.
  {
    ReadBackRun run(UnitWith({3, 3}, {1, 2}));
    // hello (3) + echo check (4) + its verdict (1) + versions and spare bytes (6)
    run.rig.deviceLink->faults.push_back({sim::LinkDirection::ToTool, 14, sim::LinkFaultKind::Change, 0x00});
    run.rig.state.options.readBack.verify = true;
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.rig.state.readBack.result, ReadBackResult::kVerified);
    EXPECT_NE(run.rig.state.device.deviceIdentity.serialNumber, kSerial);
    EXPECT_EQ(run.rig.state.readBack.identity.serialNumber, kSerial);
  }
  // Its port gone, the unit comes back under another name: found there by
  // its serial number.
  {
    ReadBackRun run(UnitWith({3, 3}, {1, 2}));
    run.unit.restartUs = 3 * kUsPerSecond;
    run.unit.comesBackAs = "COM7";
    run.rig.state.options.readBack.verify = true;
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.rig.state.readBack.port, "COM7");
  }
  // Another unit answers on another port while this one's port is gone: it
  // is declined and not taken for this one.
  {
    ReadBackRun run(UnitWith({3, 3}, {1, 2}));
    sim::DeviceConfig otherConfig;
    otherConfig.serialNumber = 0x00999999;
    otherConfig.software = {3, 4};
    otherConfig.bootLoader = {1, 4};
    sim::Zr90Device other(otherConfig);
    run.rig.opener.AddDevicePort("COM9", "COM9", other, 5 * kUsPerSecond);  // after the search
    run.unit.restartUs = 1000 * kUsPerSecond;
    run.rig.state.options.readBack.verify = true;
    run.rig.state.options.readBack.verifyWithinSeconds = 10;
    EXPECT_EQ(run.Run(), ExitStatusOf(RunEnding::kNotVerified));
    EXPECT_EQ(run.rig.state.readBack.result, ReadBackResult::kNoAnswer);
    EXPECT_GE(other.Session().number, 1u);
    EXPECT_EQ(other.Session().outcome, sim::SessionOutcome::DecisionNo);
  }
}

TEST(ReadBack, WithoutVerifyTheRunEndsAsBeforeWithNoReadBack) {
  ReadBackRun run(UnitWith({3, 3}, {1, 2}));
  run.unit.reportsNewVersions = false;
  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(run.rig.state.readBack.result, ReadBackResult::kNotRead);
  EXPECT_EQ(run.Sessions(), 1u);
  EXPECT_EQ(run.rig.device.Session().outcome, sim::SessionOutcome::Completed);
  EXPECT_FALSE(run.Printed("Read back"));
}

TEST(ReadBack, AUnitUpgradedHereLatelyIsReadBackNotUpgraded) {
  struct Case {
    const char* name;
    sim::Version software;
    sim::Version bootLoader;
    int status;
    const char* line;
  };
  for (const Case& c : {Case{"holds the carried versions", {3, 4}, {1, 4}, 0,
                             "ZR-0012ABCD: already upgraded, verified 3.4 / 1.4\n"},
                        Case{"holds others", {3, 3}, {1, 4}, 6,
                             "ZR-0012ABCD: already upgraded, but it holds 3.3 / 1.4 (carried 3.4 / 1.4): "
                             "not verified: upgrade again\n"}}) {
    SCOPED_TRACE(c.name);
    ReadBackRun run(UnitWith(c.software, c.bootLoader));
    run.rig.state.options.readBack.upgradedHere = {0x00000001, kSerial};
    EXPECT_EQ(run.Run(), c.status);
    EXPECT_TRUE(run.Printed(c.line)) << run.Console();
    EXPECT_TRUE(run.rig.state.readBack.alreadyUpgraded);
    EXPECT_EQ(run.Sessions(), 1u);
    EXPECT_EQ(run.rig.device.Session().decision, std::optional<uint8_t>(BYTE_FAIL));
    EXPECT_TRUE(run.rig.device.Session().framing.empty());  // no phase marker or skip byte
  }
}

TEST(ReadBack, SkipCurrentLeavesAUnitThatHoldsBothCarriedVersionsAlone) {
  struct Case {
    const char* name;
    sim::Version software;
    sim::Version bootLoader;
    bool skipCurrent;
    bool upgraded;
  };
  for (const Case& c : {Case{"both equal", {3, 4}, {1, 4}, true, false},
                        Case{"both equal, without the option", {3, 4}, {1, 4}, false, true},
                        Case{"the software equal, the BootLoader older", {3, 4}, {1, 2}, true, true},
                        Case{"the software older", {3, 3}, {1, 4}, true, true}}) {
    SCOPED_TRACE(c.name);
    ReadBackRun run(UnitWith(c.software, c.bootLoader));
    run.rig.state.options.readBack.skipCurrent = c.skipCurrent;
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.rig.device.Session().outcome,
              c.upgraded ? sim::SessionOutcome::Completed : sim::SessionOutcome::DecisionNo);
    EXPECT_EQ(run.rig.state.readBack.result, ReadBackResult::kNotRead);
  }
}

TEST(ReadBack, TheReportLineReadsBack) {
  ReadBackState verified;
  verified.result = ReadBackResult::kVerified;
  verified.identity.softwareMajor = 3;
  verified.identity.softwareMinor = 4;
  verified.identity.bootLoaderMajor = 1;
  verified.identity.bootLoaderMinor = 14;
  verified.alreadyUpgraded = true;
  EXPECT_EQ(ReadBackReportLine(verified), "zr90-read-back already verified 3.4 1.14");
  const std::optional<ReadBackReport> parsed = ParseReadBackReport(ReadBackReportLine(verified) + "\n");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->alreadyUpgraded && parsed->verified && parsed->answered);
  EXPECT_EQ(parsed->software, "3.4");
  EXPECT_EQ(parsed->bootLoader, "1.14");

  ReadBackState none;
  none.result = ReadBackResult::kNoAnswer;
  const std::optional<ReadBackReport> noAnswer = ParseReadBackReport(ReadBackReportLine(none));
  ASSERT_TRUE(noAnswer);
  EXPECT_FALSE(noAnswer->verified || noAnswer->answered);
  for (const char* bad : {"zr90-read-back", "zr90-read-back verified", "zr90-read-back verified 3.4",
                          "zr90-read-back maybe 3.4 1.4", "zr90-phase 2 done"}) {
    EXPECT_FALSE(ParseReadBackReport(bad)) << bad;
  }
  EXPECT_EQ(ParseSerialText("ZR-0012ABCD"), std::optional<uint32_t>(kSerial));
  EXPECT_EQ(ParseSerialText("0012abcd"), std::optional<uint32_t>(kSerial));
  for (const char* bad : {"", "ZR-", "ZR-0012ABCDE", "ZR-0012ABCG"}) EXPECT_FALSE(ParseSerialText(bad)) << bad;
}

}  // namespace
}  // namespace zr90
