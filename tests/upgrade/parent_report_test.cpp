// The lines a device's run tells its parent (--report-identity,
// --report-progress): each line read back by the parent's reader, and the
// hook that tells them, each once and in the run's order, and nothing more
// than a run without it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/run_endings.h"
#include "base/upgrade_state.h"
#include "link/protocol_bytes.h"
#include "tests/rig/test_rig.h"
#include "upgrade/parent_report.h"
#include "upgrade/read_back.h"
#include "upgrade/upgrade.h"
#include "upgrade/version_report.h"

namespace zr90 {
namespace {

TEST(ParentReport, TheIdentityLineReadsBackWithWhatTheDeviceNeeds) {
  struct Case {
    sim::Version software, bootLoader;
    bool softwareNeeded, bootLoaderNeeded;
  };
  // The rig carries software 3.4 and BootLoader 1.4.
  for (const Case& c : {Case{{3, 3}, {1, 3}, true, true}, Case{{3, 5}, {1, 3}, false, true},
                        Case{{3, 4}, {1, 4}, true, false}, Case{{16777215, 255}, {2, 0}, true, false},
                        Case{{4, 0}, {1, 4}, false, false}}) {
    sim::TestRig rig;
    rig.state.device.deviceIdentity = {c.software.major, c.software.minor, 0x0012ABCD, c.bootLoader.major,
                                c.bootLoader.minor};
    const DeviceIdentity& device = rig.state.device.deviceIdentity;
    const std::string line = IdentityReportLine(device, CompareVersions(*rig.state.images, device));
    SCOPED_TRACE(line);
    ASSERT_TRUE(line.ends_with("\n"));
    const std::optional<SurveyedIdentity> read = ParseIdentityReport(line.substr(0, line.size() - 1));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->serialNumber, 0x0012ABCDu);
    EXPECT_EQ(read->softwareMajor, c.software.major);
    EXPECT_EQ(read->softwareMinor, c.software.minor);
    EXPECT_EQ(read->bootLoaderMajor, c.bootLoader.major);
    EXPECT_EQ(read->bootLoaderMinor, c.bootLoader.minor);
    EXPECT_EQ(read->softwareNeeded, c.softwareNeeded);
    EXPECT_EQ(read->bootLoaderNeeded, c.bootLoaderNeeded);
  }
  for (const char* other : {"", "zr90-identity", "zr90-identity 12 3.3", "ErrorCode_13", "x zr90-identity"}) {
    EXPECT_FALSE(ParseIdentityReport(other).has_value()) << other;
  }
}

TEST(ParentReport, ThePhaseLinesReadBack) {
  for (const PhaseReport report : {PhaseReport{UpgradePhase::kSpi, false}, PhaseReport{UpgradePhase::kApp, true},
                                     PhaseReport{UpgradePhase::kBoot, true}}) {
    const std::string line = PhaseReportLine(report);
    ASSERT_TRUE(line.ends_with("\n"));
    const std::optional<PhaseReport> read = ParsePhaseReport(line.substr(0, line.size() - 1));
    ASSERT_TRUE(read.has_value()) << line;
    EXPECT_EQ(read->phase, report.phase);
    EXPECT_EQ(read->completed, report.completed);
  }
  EXPECT_EQ(PhaseReportLine({UpgradePhase::kApp, false}), "zr90-phase 2 started\n");
  for (const char* other : {"", "zr90-phase", "zr90-phase 4 done", "zr90-phase 0 started", "zr90-phase 1 ended",
                            "zr90-identity 0012ABCD 3.3 1.4 1 0"}) {
    EXPECT_FALSE(ParsePhaseReport(other).has_value()) << other;
  }
}

TEST(ParentReport, TheProgressLinesReadBack) {
  EXPECT_EQ(ProgressReportLine({.percent = 47}), "zr90-progress 47\n");
  EXPECT_EQ(ProgressReportLine({.deviceWritingMs = 92'000}), "zr90-wait 92000\n");
  EXPECT_EQ(ParseProgressReport("zr90-progress 0")->percent, 0);
  EXPECT_EQ(ParseProgressReport("zr90-progress 100")->percent, 100);
  EXPECT_EQ(ParseProgressReport("zr90-wait 15987")->deviceWritingMs, 15'987);
  EXPECT_EQ(ParseProgressReport("zr90-wait 15987")->percent, -1);
  for (const char* other : {"zr90-progress", "zr90-progress 101", "zr90-progress -1", "zr90-progress 4x",
                            "zr90-wait -5", "zr90-phase 2 started", "Updated 47%"}) {
    EXPECT_FALSE(ParseProgressReport(other).has_value()) << other;
  }
}

// --report-progress: the run also tells each new percentage and the
// device's BootLoader wait on standard error; what the console shows and
// what a run without it tells are unchanged.
TEST(ParentReport, AReportingRunTellsItsProgressAndShowsWhatARunWithoutItShows) {
  const auto run = [](bool reporting, std::string& told) {
    sim::TestRig rig;
    rig.state.options.batchRun = true;
    rig.state.options.answerYes = true;
    ParentReport report({.progress = true});
    if (reporting) rig.state.options.hooks.Add(report);
    ::testing::internal::CaptureStderr();
    try {
      RunUpgrade(rig.state);
    } catch (const sim::ProcessEnded&) {
    }
    told = ::testing::internal::GetCapturedStderr();
    return rig.console.Output();
  };
  std::string toldWith, toldWithout;
  const std::string shownWith = run(true, toldWith);
  EXPECT_EQ(shownWith, run(false, toldWithout));
  EXPECT_EQ(toldWithout, "");

  // The percentages are the console's progress lines, each told once, in
  // order; the device's wait comes after them.
  std::vector<int> printed, told;
  std::istringstream shown(shownWith);
  std::string line;
  while (std::getline(shown, line)) {
    int percent = 0;
    if ((std::sscanf(line.c_str(), "Updated %d%%", &percent) == 1 ||
         std::sscanf(line.c_str(), "Updata %d%%", &percent) == 1) &&
        (printed.empty() || printed.back() != percent)) {
      printed.push_back(percent);
    }
  }
  std::istringstream lines(toldWith);
  int waits = 0;
  while (std::getline(lines, line)) {
    const std::optional<ProgressReport> report = ParseProgressReport(line);
    ASSERT_TRUE(report.has_value()) << line;
    if (report->deviceWritingMs >= 0) {
      ++waits;
      EXPECT_GT(report->deviceWritingMs, 5'000);  // the BootLoader's bytes at 466 a second, and 5 s
      continue;
    }
    EXPECT_EQ(waits, 0) << "a percentage after the wait";
    told.push_back(report->percent);
  }
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(told, printed);
  EXPECT_GE(told.size(), 3u) << shownWith;
}

TEST(ParentReport, TheEndingLineReadsBackForEveryEnding) {
  for (const EndingRow& row : kEndings) {
    const std::string line = EndingReportLine(row.ending);
    ASSERT_TRUE(line.ends_with("\n"));
    EXPECT_EQ(ParseEndingReport(line.substr(0, line.size() - 1)), std::optional(row.ending)) << line;
  }
  EXPECT_EQ(EndingReportLine(RunEnding::kCablePulled), "zr90-ending cable_pulled\n");
  for (const char* other : {"", "zr90-ending", "zr90-ending ", "zr90-ending cable-pulled", "zr90-ending interrupted",
                            "zr90-ending phase_failed x", "zr90-phase 2 started", "x zr90-ending complete"}) {
    EXPECT_FALSE(ParseEndingReport(other).has_value()) << other;
  }
}

// One way a run ends, and every line the parent must read of it, in order.
struct ToldCase {
  const char* name;
  sim::Version software;  // on the device; the rig carries 3.4 and BootLoader 1.4
  sim::Version bootLoader;
  std::function<void(sim::TestRigOptions&)> apply;
  const char* keys;
  bool verify;
  std::vector<std::string> lines;
};

void NoFault(sim::TestRigOptions&) {}

const std::string kSpiStarted = "zr90-phase 1 started\n", kSpiDone = "zr90-phase 1 done\n";
const std::string kAppStarted = "zr90-phase 2 started\n", kAppDone = "zr90-phase 2 done\n";
const std::string kBootStarted = "zr90-phase 3 started\n", kBootDone = "zr90-phase 3 done\n";

const ToldCase kToldCases[] = {
    {"all three phases", {3, 3}, {1, 3}, NoFault, "yk", false,
     {"zr90-identity 0012ABCD 3.3 1.3 1 1\n", kSpiStarted, kSpiDone, kAppStarted, kAppDone, kBootStarted, kBootDone,
      "zr90-ending complete\n"}},
    {"software only, read back", {3, 3}, {1, 4}, NoFault, "yk", true,
     {"zr90-identity 0012ABCD 3.3 1.4 1 0\n", kSpiStarted, kSpiDone, kAppStarted, kAppDone,
      "zr90-read-back verified 3.4 1.4\n", "zr90-ending complete\n"}},
    {"nothing needed", {3, 5}, {1, 4}, NoFault, "k", false,
     {"zr90-identity 0012ABCD 3.5 1.4 0 0\n", "zr90-ending up_to_date\n"}},
    {"declined", {3, 3}, {1, 3}, NoFault, "nk", false,
     {"zr90-identity 0012ABCD 3.3 1.3 1 1\n", "zr90-ending declined\n"}},
    {"echo check refused", {3, 3}, {1, 3}, [](sim::TestRigOptions& o) { o.device.faults.refuseEchoCheck = true; }, "",
     false, {"zr90-ending refused\n"}},
    {"App phase failed", {3, 3}, {1, 3},
     [](sim::TestRigOptions& o) { o.device.faults.appStatus = {{2, BYTE_FAIL}}; }, "y", false,
     {"zr90-identity 0012ABCD 3.3 1.3 1 1\n", kSpiStarted, kSpiDone, kAppStarted, "zr90-ending phase_failed\n"}},
    {"cable pulled in Phase-1", {3, 3}, {1, 3}, [](sim::TestRigOptions& o) { o.device.faults.goneAfterRx = 200; }, "y",
     false, {"zr90-identity 0012ABCD 3.3 1.3 1 1\n", kSpiStarted, "zr90-ending cable_pulled\n"}},
    {"no device", {3, 3}, {1, 3}, [](sim::TestRigOptions& o) { o.devicePort = false; }, "", false,
     {"zr90-ending no_device\n"}},
};

// Runs the case with the hook; what the console showed.
std::string RunTold(const ToldCase& c, ParentReport* report) {
  sim::TestRigOptions options;
  options.device.software = c.software;
  options.device.bootLoader = c.bootLoader;
  c.apply(options);
  sim::TestRig rig(options);
  rig.console.QueueKeys(c.keys);
  rig.state.options.readBack.verify = c.verify;
  if (report != nullptr) rig.state.options.hooks.Add(*report);
  try {
    RunUpgrade(rig.state);
  } catch (const sim::EndlessWait&) {
  }
  return rig.console.Output();
}

// A line told twice, or not at all, or out of its place would misread the
// device at the parent: a phase counted twice, an image taken for written,
// the ending guessed from the status.
TEST(ParentReport, EachLineIsToldOnceInTheRunsOrder) {
  for (const ToldCase& c : kToldCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> told;
    ParentReport report({.identity = true}, [&](const std::string& line) { told.push_back(line); });
    RunTold(c, &report);
    EXPECT_EQ(told, c.lines);
  }
}

// The hook without its options, and a run without the hook, tell nothing;
// the console shows the same either way.
TEST(ParentReport, ARunWithoutTheOptionsTellsNothing) {
  for (const ToldCase& c : kToldCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> told;
    ParentReport silent({}, [&](const std::string& line) { told.push_back(line); });
    ::testing::internal::CaptureStderr();
    const std::string shownWithHook = RunTold(c, &silent);
    const std::string shownWithout = RunTold(c, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(told, std::vector<std::string>{});
    EXPECT_EQ(shownWithHook, shownWithout);
  }
}

// The console may be given a percentage again; the parent hears it once,
// and a new one after it.
TEST(ParentReport, APercentageShownAgainIsToldOnce) {
  std::vector<std::string> told;
  ParentReport report({.progress = true}, [&](const std::string& line) { told.push_back(line); });
  const UpgradeState state;
  for (const int percent : {0, 0, 47, 47, 47, 53}) report.ProgressShown(state, percent);
  EXPECT_EQ(told, (std::vector<std::string>{"zr90-progress 0\n", "zr90-progress 47\n", "zr90-progress 53\n"}));
}

// Standard error carries exactly the lines, each written whole as it comes.
TEST(ParentReport, TheLinesGoToStandardError) {
  const ToldCase& complete = kToldCases[0];
  ParentReport report({.identity = true});
  ::testing::internal::CaptureStderr();
  RunTold(complete, &report);
  std::string expected;
  for (const std::string& line : complete.lines) expected += line;
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected);
}

}  // namespace
}  // namespace zr90
