// The pieces of --all-devices and --station that need no processes: each
// device run's command line and log name, the survey line. The lines a
// device's run tells its parent: tests/upgrade/parent_report_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fleet/device_survey.h"
#include "upgrade/parent_report.h"

namespace zr90 {
namespace {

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
