// The pieces of --all-devices and --station that need no processes: the
// identity, phase and progress lines a device's run tells and their reading
// back, each device run's command line and log name, the survey line.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <vector>

#include "base/upgrade_state.h"
#include "fleet/device_survey.h"
#include "tests/rig/test_rig.h"
#include "upgrade/identity_report.h"
#include "upgrade/upgrade.h"
#include "upgrade/version_report.h"

namespace zr90 {
namespace {

TEST(DeviceSurvey, TheIdentityLineReadsBackWithWhatTheDeviceNeeds) {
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

TEST(DeviceSurvey, ThePhaseLinesReadBack) {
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

TEST(DeviceSurvey, TheProgressLinesReadBack) {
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

// --report-progress: the run's console also tells each new percentage and
// the device's BootLoader wait on standard error; what the console shows
// and what a run without it tells are unchanged.
TEST(DeviceSurvey, AReportingRunTellsItsProgressAndShowsWhatARunWithoutItShows) {
  const auto run = [](bool reporting, std::string& told) {
    sim::TestRig rig;
    rig.state.options.batchRun = true;
    rig.state.options.answerYes = true;
    ProgressReportingConsole reportingConsole(*rig.state.platform.console);
    if (reporting) rig.state.platform.console = &reportingConsole;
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

TEST(DeviceSurvey, EachPortGetsItsOwnLogBesideTheGivenOne) {
  const struct {
    const char* logOption;
    const char* port;
    const char* expected;
  } cases[] = {
      {"", "/dev/ttyUSB0", "Log-ttyUSB0.txt"},
      {"", "\\\\.\\COM10", "Log-COM10.txt"},
      {"", "COM3", "Log-COM3.txt"},
      {"", "/dev/pts/7", "Log-pts_7.txt"},
      {"", "/tmp/my ports/a:b", "Log-_tmp_my_ports_a_b.txt"},
      {"out/run.log", "COM3", "out/run-COM3.log"},
      {"C:\\logs\\bench.txt", "COM4", "C:\\logs\\bench-COM4.txt"},
      {"logs/plain", "COM4", "logs/plain-COM4"},
      {"logs/.hidden", "COM4", "logs/.hidden-COM4"},
      {"a.b/c", "COM4", "a.b/c-COM4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeviceLogPath(c.logOption, c.port), c.expected) << c.logOption << " " << c.port;
  }
}

// The child reads these back with the tool's own command line: a --yes or a
// --report in the wrong place, or a report path passed empty, would change
// what the device's run does.
TEST(DeviceSurvey, EachDeviceRunIsToldItsPortLogAndReport) {
  struct Case {
    DeviceRunCommand command;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {{"/dev/ttyUSB0", "Log-ttyUSB0.txt", "", false, false, {}},
       {"--batch", "--report-identity", "--port", "/dev/ttyUSB0", "--log", "Log-ttyUSB0.txt"}},
      {{"/dev/ttyUSB0", "Log-ttyUSB0.txt", "runs.jsonl", false, false, {}},
       {"--batch", "--report-identity", "--port", "/dev/ttyUSB0", "--log", "Log-ttyUSB0.txt", "--report",
        "runs.jsonl"}},
      {{"\\\\.\\COM10", "Log-COM10.txt", "", true, false, {}},
       {"--batch", "--yes", "--report-identity", "--port", "\\\\.\\COM10", "--log", "Log-COM10.txt"}},
      {{"/dev/ttyACM0", "s-ttyACM0.log", "r.jsonl", true, false, {}},
       {"--batch", "--yes", "--report-identity", "--port", "/dev/ttyACM0", "--log", "s-ttyACM0.log", "--report",
        "r.jsonl"}},
      {{"/dev/ttyACM1", "s-ttyACM1.log", "", true, true, {}},
       {"--batch", "--yes", "--report-identity", "--report-progress", "--port", "/dev/ttyACM1", "--log",
        "s-ttyACM1.log"}},
      // The read-back's options come last.
      {{"/dev/ttyACM0", "s-ttyACM0.log", "", true, true, {"--verify", "--verify-within", "120", "--upgraded-here", "ZR-0012ABCD"}},
       {"--batch", "--yes", "--report-identity", "--report-progress", "--port", "/dev/ttyACM0", "--log", "s-ttyACM0.log",
        "--verify", "--verify-within", "120", "--upgraded-here", "ZR-0012ABCD"}},
  };
  for (const Case& c : cases) EXPECT_EQ(DeviceRunArguments(c.command), c.arguments) << c.command.portPath;
}

TEST(DeviceSurvey, TheSurveyLineNamesPortSerialVersionsAndNeeds) {
  SurveyedIdentity identity;
  identity.serialNumber = 0x12ABCD;
  identity.softwareMajor = 3;
  identity.softwareMinor = 12;
  identity.bootLoaderMajor = 1;
  identity.bootLoaderMinor = 2;
  identity.bootLoaderNeeded = true;
  EXPECT_EQ(SurveyLine("COM3", identity), "COM3: ZR-0012ABCD, software 3.12, BootLoader 1.2: needs BootLoader\n");
  identity.bootLoaderNeeded = false;
  EXPECT_EQ(SurveyLine("COM3", identity), "COM3: ZR-0012ABCD, software 3.12, BootLoader 1.2: up to date, needs nothing\n");
}

}  // namespace
}  // namespace zr90
