// --station on the virtual clock: ports that come and go on a timeline,
// device runs scripted as child processes that end at set times, and stop
// requests at set times. Which port gets a run when, the line per device,
// the tally, the stop and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "base/child_processes.h"
#include "base/port_list.h"
#include "fleet/station.h"
#include "tests/rig/test_rig.h"
#include "ui/catalogue.h"

namespace zr90 {
namespace {

constexpr uint64_t kUsPerMs = 1000;

// Ports present between the times of their spans, in milliseconds.
struct PortSpan {
  std::string name;
  uint64_t fromMs;
  uint64_t untilMs;
};

class TimelinePorts final : public PortLister {
 public:
  TimelinePorts(sim::VirtualClock& clock, std::vector<PortSpan> spans) : clock_(clock), spans_(std::move(spans)) {}
  std::vector<ListedPort> ListPorts() override {
    std::vector<ListedPort> present;
    const uint64_t nowMs = clock_.NowUs() / kUsPerMs;
    for (const PortSpan& span : spans_) {
      const bool listed = std::any_of(present.begin(), present.end(), [&](const ListedPort& p) { return p.name == span.name; });
      if (!listed && nowMs >= span.fromMs && nowMs < span.untilMs) present.push_back({span.name, "/dev/" + span.name});
    }
    std::reverse(present.begin(), present.end());  // a system list reads last to first
    return present;
  }

 private:
  sim::VirtualClock& clock_;
  std::vector<PortSpan> spans_;
};

// One device's run as its child process would go: how long, how it ends,
// what it tells on standard error. A run that never ends on its own waits
// for an interrupt.
struct DeviceRun {
  uint64_t durationMs = 0;
  int exitStatus = 0;
  std::vector<std::string> errorLines;
  bool endsOnlyWhenInterrupted = false;
};

struct StartedRun {
  std::vector<std::string> arguments;
  uint64_t startMs = 0;
  DeviceRun script;
  bool inputClosed = false;
  bool interrupted = false;
  bool reported = false;
};

// Each port's runs in the order the station starts them.
class TimedChildren final : public ChildProcesses {
 public:
  TimedChildren(sim::VirtualClock& clock, std::map<std::string, std::vector<DeviceRun>> runsByPort)
      : clock_(clock), scripts_(std::move(runsByPort)) {}

  bool Start(const std::vector<std::string>& arguments) override {
    const auto port = std::find(arguments.begin(), arguments.end(), "--port");
    if (port == arguments.end() || port + 1 == arguments.end()) return false;
    std::vector<DeviceRun>& left = scripts_[*(port + 1)];
    if (left.empty()) return false;  // a run that cannot be started
    started.push_back({arguments, NowMs(), left.front()});
    left.erase(left.begin());
    return true;
  }
  bool ReadErrorLine(size_t child, std::string& line) override {
    std::vector<std::string>& lines = started.at(child).script.errorLines;
    if (lines.empty()) return false;
    line = lines.front();
    lines.erase(lines.begin());
    return true;
  }
  void FinishInput(size_t child, std::string_view bytes) override {
    EXPECT_TRUE(bytes.empty());
    started.at(child).inputClosed = true;
  }
  std::pair<size_t, int> WaitForAny() override {
    ADD_FAILURE() << "the station never blocks on its children";
    return {0, -1};
  }
  std::optional<std::pair<size_t, int>> TakeEnded() override {
    for (size_t i = 0; i < started.size(); ++i) {
      StartedRun& run = started[i];
      if (run.reported) continue;
      if (run.interrupted) {
        run.reported = true;
        return std::pair{i, 130};
      }
      if (!run.script.endsOnlyWhenInterrupted && NowMs() >= run.startMs + run.script.durationMs) {
        run.reported = true;
        return std::pair{i, run.script.exitStatus};
      }
    }
    return std::nullopt;
  }
  void Interrupt(size_t child) override { started.at(child).interrupted = true; }

  size_t RunsOn(const std::string& path) const {
    return static_cast<size_t>(std::count_if(started.begin(), started.end(), [&](const StartedRun& run) {
      return run.arguments[4] == path;
    }));
  }

  std::vector<StartedRun> started;

 private:
  uint64_t NowMs() const { return clock_.NowUs() / kUsPerMs; }
  sim::VirtualClock& clock_;
  std::map<std::string, std::vector<DeviceRun>> scripts_;
};

class TimedStops final : public StopRequests {
 public:
  TimedStops(sim::VirtualClock& clock, std::vector<uint64_t> atMs) : clock_(clock), atMs_(std::move(atMs)) {}
  int Count() override {
    return static_cast<int>(std::count_if(atMs_.begin(), atMs_.end(), [&](uint64_t at) {
      return clock_.NowUs() / kUsPerMs >= at;
    }));
  }

 private:
  sim::VirtualClock& clock_;
  std::vector<uint64_t> atMs_;
};

// The test images carry software 3.4 and BootLoader 1.4.
std::string Identity(const char* serial, const char* software, const char* bootLoader, int softwareNeeded,
                     int bootLoaderNeeded) {
  return std::string("zr90-identity ") + serial + " " + software + " " + bootLoader + " " +
         std::to_string(softwareNeeded) + " " + std::to_string(bootLoaderNeeded);
}

DeviceRun Completes(const char* serial, uint64_t ms) { return {ms, 0, {"noise", Identity(serial, "3.3", "1.2", 1, 1)}}; }
DeviceRun NeedsNothing(const char* serial, uint64_t ms) { return {ms, 0, {Identity(serial, "3.4", "1.4", 0, 0)}}; }
// The App phase fails after the SPI phase: the software is half written.
DeviceRun FailsAPhase(const char* serial, uint64_t ms) {
  return {ms, 1, {Identity(serial, "3.3", "1.4", 1, 0), "zr90-phase 1 started", "zr90-phase 1 done",
                  "zr90-phase 2 started"}};
}
// Refused at the authentication, before any phase: nothing written.
DeviceRun Refuses(const char* serial, uint64_t ms) { return {ms, 4, {Identity(serial, "3.3", "1.2", 1, 1)}}; }
DeviceRun NoZr90(uint64_t ms) { return {ms, 3, {}}; }
// Interrupted in the SPI phase: the BootLoader phase never started.
DeviceRun Endless(const char* serial) {
  return {0, 0, {Identity(serial, "3.3", "1.2", 1, 1), "zr90-phase 1 started"}, true};
}

struct Station {
  Station(std::vector<PortSpan> spans, std::map<std::string, std::vector<DeviceRun>> runs,
          std::vector<uint64_t> stopsAtMs)
      : ports(rig.clock, std::move(spans)), children(rig.clock, std::move(runs)), stops(rig.clock, std::move(stopsAtMs)) {
    FillMessageCatalogue(rig.state);
    rig.clock.SetTimeLimitUs(3'600'000 * kUsPerMs);
  }
  int Run() {
    StationServices services{children, ports, stops, [this] { return "20261215T0600" + std::to_string(10 + tags++) + "Z"; }};
    return RunStation(rig.state, options, services);
  }
  std::string Output() const { return rig.console.Output(); }
  bool Printed(const std::string& text) const { return Output().find(text) != std::string::npos; }

  sim::TestRig rig;
  TimelinePorts ports;
  TimedChildren children;
  TimedStops stops;
  StationOptions options;
  int tags = 0;
};

TEST(Station, ThreePortsWithDevicesArrivingFailingLeavingAndArrivingAgain) {
  Station station(
      {
          {"ttyACM0", 0, 40'000},        // plugged in before the start, left in after its run
          {"ttyACM0", 45'000, 120'000},  // another unit
          {"ttyACM1", 1'000, 5'000},     // refuses
          {"ttyACM1", 50'000, 55'000},   // something that is no ZR90
          {"ttyACM2", 2'000, 15'000},    // fails a phase, taken out
          {"ttyACM2", 16'000, 70'000},   // plugged in again: the unit after it
      },
      {
          {"/dev/ttyACM0", {Completes("000000A1", 20'000), NeedsNothing("000000A2", 2'000)}},
          {"/dev/ttyACM1", {Refuses("000000B1", 3'000), NoZr90(1'000)}},
          {"/dev/ttyACM2", {FailsAPhase("000000C1", 10'000), Completes("000000C2", 20'000)}},
      },
      {80'000});
  const int status = station.Run();

  EXPECT_EQ(status, 4);  // the highest of the devices' statuses: refused
  EXPECT_EQ(station.children.RunsOn("/dev/ttyACM0"), 2u);  // not again while left plugged in
  EXPECT_EQ(station.children.RunsOn("/dev/ttyACM1"), 2u);
  EXPECT_EQ(station.children.RunsOn("/dev/ttyACM2"), 2u);
  const std::string expected =
      "Station: watching the system's serial ports; each ZR90 plugged in is upgraded. Ctrl-C stops.\n"
      "ttyACM0: new port, run started (log Log-ttyACM0-20261215T060010Z.txt)\n"
      "ttyACM1: new port, run started (log Log-ttyACM1-20261215T060011Z.txt)\n"
      "ttyACM2: new port, run started (log Log-ttyACM2-20261215T060012Z.txt)\n"
      "ttyACM1: ZR-000000B1, software 3.3 -> 3.3, BootLoader 1.2 -> 1.2: refused by the device "
      "(status 4, log Log-ttyACM1-20261215T060011Z.txt)\n"
      "Tally: 0 complete, 0 up to date, 0 failed, 1 refused\n"
      "ttyACM2: ZR-000000C1, software 3.3 -> ?, BootLoader 1.4 -> 1.4: phase failed, upgrade again "
      "(status 1, log Log-ttyACM2-20261215T060012Z.txt)\n"
      "Tally: 0 complete, 0 up to date, 1 failed, 1 refused\n"
      "ttyACM2: new port, run started (log Log-ttyACM2-20261215T060013Z.txt)\n"
      "ttyACM0: ZR-000000A1, software 3.3 -> 3.4, BootLoader 1.2 -> 1.4: complete "
      "(status 0, log Log-ttyACM0-20261215T060010Z.txt)\n"
      "Tally: 1 complete, 0 up to date, 1 failed, 1 refused\n"
      "ttyACM2: ZR-000000C2, software 3.3 -> 3.4, BootLoader 1.2 -> 1.4: complete "
      "(status 0, log Log-ttyACM2-20261215T060013Z.txt)\n"
      "Tally: 2 complete, 0 up to date, 1 failed, 1 refused\n"
      "ttyACM0: new port, run started (log Log-ttyACM0-20261215T060014Z.txt)\n"
      "ttyACM0: ZR-000000A2, software 3.4 -> 3.4, BootLoader 1.4 -> 1.4: up to date "
      "(status 0, log Log-ttyACM0-20261215T060014Z.txt)\n"
      "Tally: 2 complete, 1 up to date, 1 failed, 1 refused\n"
      "ttyACM1: new port, run started (log Log-ttyACM1-20261215T060015Z.txt)\n"
      "ttyACM1: no identity read: no ZR90 answered (status 3, log Log-ttyACM1-20261215T060015Z.txt)\n"
      "Tally: 2 complete, 1 up to date, 1 failed, 1 refused, 1 port(s) without a ZR90\n"
      "Stopping: no new runs.\n"
      "Station stopped. Tally: 2 complete, 1 up to date, 1 failed, 1 refused, 1 port(s) without a ZR90\n";
  EXPECT_EQ(station.Output(), expected);
}

TEST(Station, EachRunIsABatchRunWithYesOnItsPortItsOwnLogAndNoInput) {
  Station station({{"ttyUSB0", 0, 10'000}}, {{"/dev/ttyUSB0", {NeedsNothing("00000001", 1'000)}}}, {5'000});
  station.options.logPath = "logs/line.txt";
  EXPECT_EQ(station.Run(), 0);
  ASSERT_EQ(station.children.started.size(), 1u);
  EXPECT_EQ(station.children.started[0].arguments,
            (std::vector<std::string>{"--batch", "--yes", "--report-identity", "--port", "/dev/ttyUSB0", "--log",
                                      "logs/line-ttyUSB0-20261215T060010Z.txt"}));
  EXPECT_TRUE(station.children.started[0].inputClosed);
}

TEST(Station, TheFirstStopLetsTheRunsGoingFinishAndStartsNoMore) {
  // ttyACM1 appears after the stop: it gets no run.
  Station station({{"ttyACM0", 0, 100'000}, {"ttyACM1", 10'000, 100'000}},
                  {{"/dev/ttyACM0", {Completes("000000A1", 30'000)}}, {"/dev/ttyACM1", {Completes("000000B1", 1'000)}}},
                  {5'000});
  EXPECT_EQ(station.Run(), 0);
  EXPECT_EQ(station.children.started.size(), 1u);
  EXPECT_GE(station.rig.clock.NowUs(), 30'000 * kUsPerMs);
  EXPECT_LT(station.rig.clock.NowUs(), 31'000 * kUsPerMs);
  EXPECT_TRUE(station.Printed("Stopping: no new runs; waiting for 1 run(s) in progress"));
  EXPECT_TRUE(station.Printed("ttyACM0: ZR-000000A1, software 3.3 -> 3.4, BootLoader 1.2 -> 1.4: complete"));
  EXPECT_TRUE(station.Printed("Station stopped. Tally: 1 complete, 0 up to date, 0 failed, 0 refused\n"));
  EXPECT_FALSE(station.children.started[0].interrupted);
}

TEST(Station, TheSecondStopInterruptsTheRunsGoing) {
  Station station({{"ttyACM0", 0, 100'000}, {"ttyACM1", 0, 100'000}},
                  {{"/dev/ttyACM0", {Endless("000000A1")}}, {"/dev/ttyACM1", {Completes("000000B1", 2'000)}}},
                  {5'000, 9'000});
  EXPECT_EQ(station.Run(), 130);
  EXPECT_TRUE(station.children.started[0].interrupted);
  EXPECT_FALSE(station.children.started[1].interrupted);  // it had ended before
  EXPECT_LT(station.rig.clock.NowUs(), 10'000 * kUsPerMs);
  EXPECT_TRUE(station.Printed("Interrupting 1 run(s) in progress.\n"));
  EXPECT_TRUE(station.Printed("ttyACM0: ZR-000000A1, software 3.3 -> ?, BootLoader 1.2 -> 1.2: interrupted"));
  EXPECT_TRUE(station.Printed("Station stopped. Tally: 1 complete, 0 up to date, 1 failed, 0 refused\n"));
}

// The software is written by the SPI and App phases (1 and 2), the
// BootLoader by phase 3; the test images carry 3.4 and 1.4.
TEST(Station, TheVersionsAfterFollowThePhasesTheRunTold) {
  struct Case {
    const char* name;
    const char* software;
    int softwareNeeded;
    std::vector<std::string> phaseLines;
    int status;
    const char* versions;
  };
  const Case cases[] = {
      {"stopped at the question", "3.3", 1, {}, 143, "software 3.3 -> 3.3, BootLoader 1.2 -> 1.2"},
      {"cut off between the SPI and the App phase", "3.3", 1,
       {"zr90-phase 1 started", "zr90-phase 1 done"}, 130, "software 3.3 -> ?, BootLoader 1.2 -> 1.2"},
      {"the BootLoader phase fails after the software", "3.3", 1,
       {"zr90-phase 1 started", "zr90-phase 1 done", "zr90-phase 2 started", "zr90-phase 2 done",
        "zr90-phase 3 started"},
       1, "software 3.3 -> 3.4, BootLoader 1.2 -> ?"},
      {"only the BootLoader needed, cut off in its phase", "3.5", 0, {"zr90-phase 3 started"}, 130,
       "software 3.5 -> 3.5, BootLoader 1.2 -> ?"},
      {"every phase done, ended by a signal after them", "3.3", 1,
       {"zr90-phase 1 started", "zr90-phase 1 done", "zr90-phase 2 started", "zr90-phase 2 done",
        "zr90-phase 3 started", "zr90-phase 3 done"},
       143, "software 3.3 -> 3.4, BootLoader 1.2 -> 1.4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> errorLines{Identity("000000A1", c.software, "1.2", c.softwareNeeded, 1)};
    errorLines.insert(errorLines.end(), c.phaseLines.begin(), c.phaseLines.end());
    Station station({{"ttyACM0", 0, 10'000}}, {{"/dev/ttyACM0", {{1'000, c.status, errorLines}}}}, {5'000});
    station.Run();
    EXPECT_TRUE(station.Printed("ttyACM0: ZR-000000A1, " + std::string(c.versions) + ": ")) << station.Output();
  }
}

TEST(Station, ExitStatusIsZeroOnlyWhenEveryDeviceEndedUpToDate) {
  struct Case {
    const char* name;
    std::vector<DeviceRun> runs;
    int status;
  };
  const Case cases[] = {
      {"nothing plugged in", {}, 0},
      {"complete and up to date", {Completes("1", 1'000), NeedsNothing("2", 1'000)}, 0},
      {"a port without a ZR90 is no device", {Completes("1", 1'000), NoZr90(1'000)}, 0},
      {"a failed phase", {Completes("1", 1'000), FailsAPhase("2", 1'000)}, 1},
      {"the highest status", {FailsAPhase("1", 1'000), Refuses("2", 1'000)}, 4},
      {"ended by a signal", {{1'000, 143, {Identity("1", "3.3", "1.2", 1, 1)}}}, 143},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One port, a unit plugged in for 5 s of every 10.
    std::vector<PortSpan> spans;
    for (uint64_t i = 0; i < c.runs.size(); ++i) spans.push_back({"ttyACM0", i * 10'000, i * 10'000 + 5'000});
    Station station(spans, {{"/dev/ttyACM0", c.runs}}, {c.runs.size() * 10'000 + 1'000});
    EXPECT_EQ(station.Run(), c.status);
    EXPECT_EQ(station.children.started.size(), c.runs.size());
  }
}

TEST(Station, APortWhoseRunCouldNotStartCountsAsFailed) {
  Station station({{"ttyACM0", 0, 100'000}}, {}, {3'000});
  EXPECT_EQ(station.Run(), 3);
  EXPECT_TRUE(station.Printed("ttyACM0: its run could not be started\n"
                              "Tally: 0 complete, 0 up to date, 1 failed, 0 refused\n"));
  const std::string output = station.Output();
  EXPECT_EQ(output.find("could not"), output.rfind("could not"));  // tried once, not on every look at the list
}

TEST(Station, LogsOfOnePortInOneSecondOrLeftByAnEarlierStationAreNotOverwritten) {
  Station station({{"ttyACM0", 0, 1'000}, {"ttyACM0", 2'000, 3'000}, {"ttyACM0", 4'000, 5'000}},
                  {{"/dev/ttyACM0", {NoZr90(100), NoZr90(100), NoZr90(100)}}}, {6'000});
  const std::filesystem::path base = station.rig.WorkDir() / "line.txt";
  station.options.logPath = base.string();
  std::ofstream(station.rig.WorkDir() / "line-ttyACM0-20261215T060002Z.txt") << "an earlier station's log";
  int second = 0;
  StationServices services{station.children, station.ports, station.stops, [&] {
                             return std::string(second++ < 2 ? "20261215T060000Z" : "20261215T060002Z");
                           }};
  RunStation(station.rig.state, station.options, services);
  ASSERT_EQ(station.children.started.size(), 3u);
  // The folder as --log named it, with the system's own separator.
  const std::string folder = base.string().substr(0, base.string().size() - std::string("line.txt").size());
  EXPECT_EQ(station.children.started[0].arguments[6], folder + "line-ttyACM0-20261215T060000Z.txt");
  EXPECT_EQ(station.children.started[1].arguments[6], folder + "line-ttyACM0-20261215T060000Z-2.txt");
  EXPECT_EQ(station.children.started[2].arguments[6], folder + "line-ttyACM0-20261215T060002Z-2.txt");
}

TEST(Station, GivenPortsAreListedOnlyWhileTheyExist) {
  FixedPortLister given({"/tmp/a", "/tmp/b", "/tmp/c"});
  std::vector<std::string> existing{"/tmp/c", "/tmp/a"};
  PresentPortLister present(given, [&](const std::string& path) {
    return std::find(existing.begin(), existing.end(), path) != existing.end();
  });
  std::vector<ListedPort> listed = present.ListPorts();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].path, "/tmp/a");  // still in the order given
  EXPECT_EQ(listed[1].path, "/tmp/c");
  EXPECT_EQ(present.SearchFrom(), SearchStart::kFirstListed);
  existing = {"/tmp/b"};
  listed = present.ListPorts();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].path, "/tmp/b");
}

TEST(Station, TheTimeTagIsUtcInFileNameCharacters) {
  const std::string tag = UtcTimeTag();
  ASSERT_EQ(tag.size(), 16u) << tag;
  EXPECT_EQ(tag[8], 'T');
  EXPECT_EQ(tag[15], 'Z');
  EXPECT_TRUE(std::all_of(tag.begin(), tag.begin() + 8, [](char c) { return c >= '0' && c <= '9'; }));
  EXPECT_GE(tag.substr(0, 4), "2024");
}

}  // namespace
}  // namespace zr90
