// --station on the virtual clock: ports that come and go on a timeline,
// device runs scripted as child processes that end at set times, and stop
// requests at set times. Which port gets a run when, the line per device,
// the tally, the stop and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "base/run_endings.h"
#include "base/child_processes.h"
#include "base/port_list.h"
#include "fleet/station.h"
#include "tests/rig/test_rig.h"
#include "ui/catalogue.h"
#include "upgrade/read_back.h"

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
  std::vector<std::string> errorLines;  // told by the run's end
  bool endsOnlyWhenInterrupted = false;
  bool cannotStart = false;  // the system refuses to start it (no processes, no memory)
  std::vector<std::pair<uint64_t, std::string>> toldAtMs = {};  // lines told while it runs, by time from its start
};

struct StartedRun {
  // The value after the option on its command line.
  std::string Value(std::string_view option) const {
    const auto at = std::find(arguments.begin(), arguments.end(), option);
    return at == arguments.end() || at + 1 == arguments.end() ? std::string() : *(at + 1);
  }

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
    if (left.empty() || left.front().cannotStart) {
      refusedAtMs.push_back(NowMs());
      if (!left.empty()) left.erase(left.begin());
      return false;
    }
    started.push_back({arguments, NowMs(), left.front()});
    left.erase(left.begin());
    return true;
  }
  bool ReadErrorLineIfReady(size_t child, std::string& line) override {
    StartedRun& run = started.at(child);
    auto& told = run.script.toldAtMs;
    if (run.reported || told.empty() || NowMs() < run.startMs + told.front().first) return false;
    line = told.front().second;
    told.erase(told.begin());
    return true;
  }
  bool ReadErrorLine(size_t child, std::string& line) override {
    if (ReadTimedLine(child, line)) return true;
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
      return run.Value("--port") == path;
    }));
  }

  size_t MostAtOnce() const {
    size_t most = 0;
    for (const StartedRun& run : started) {
      const uint64_t at = run.startMs;
      most = std::max<size_t>(most, std::count_if(started.begin(), started.end(), [&](const StartedRun& other) {
        return other.startMs <= at && at < other.startMs + other.script.durationMs;
      }));
    }
    return most;
  }

  std::vector<StartedRun> started;
  std::vector<uint64_t> refusedAtMs;  // when a start was refused

 private:
  // At the run's end, the lines it told while it ran that were not read.
  bool ReadTimedLine(size_t child, std::string& line) {
    auto& told = started.at(child).script.toldAtMs;
    if (told.empty()) return false;
    line = told.front().second;
    told.erase(told.begin());
    return true;
  }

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
  DeviceRun run{0, 0, {}, true};
  run.toldAtMs = {{0, Identity(serial, "3.3", "1.2", 1, 1)}, {0, "zr90-phase 1 started"}};
  return run;
}

struct Station {
  Station(std::vector<PortSpan> spans, std::map<std::string, std::vector<DeviceRun>> runs,
          std::vector<uint64_t> stopsAtMs)
      : ports(rig.clock, std::move(spans)), children(rig.clock, std::move(runs)), stops(rig.clock, std::move(stopsAtMs)) {
    FillMessageCatalogue(rig.state);
    rig.clock.SetTimeLimitUs(3'600'000 * kUsPerMs);
  }
  int Run() {
    StationServices services{children, ports, stops, [this] { return "20261215T0600" + std::to_string(10 + tags++) + "Z"; },
                             [this](const std::string& path) { return CreateLog(path); }, [this] { return screen; }};
    return RunStation(rig.state, options, services);
  }
  // The folder of the logs: names taken (by this station or another) and
  // whether it takes new files at all.
  NewFile CreateLog(const std::string& path) {
    if (!logFolderWritable) return NewFile::kFailed;
    return logsTaken.insert(path).second ? NewFile::kCreated : NewFile::kExists;
  }
  std::string Output() const { return rig.console.Output(); }
  bool Printed(const std::string& text) const { return Output().find(text) != std::string::npos; }

  sim::TestRig rig;
  TimelinePorts ports;
  TimedChildren children;
  TimedStops stops;
  StationOptions options;
  int tags = 0;
  std::set<std::string> logsTaken;
  bool logFolderWritable = true;
  ScreenSize screen;  // not a terminal unless a test says so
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
      "Tally: 0 complete, 0 up to date, 0 failed, 1 refused; 1 unit(s): 0 complete, 0 up to date, 0 failed, 1 refused\n"
      "ttyACM1: unplugged\n"
      "ttyACM2: ZR-000000C1, software 3.3 -> ?, BootLoader 1.4 -> 1.4: phase failed, upgrade again "
      "(status 1, log Log-ttyACM2-20261215T060012Z.txt)\n"
      "Tally: 0 complete, 0 up to date, 1 failed, 1 refused; 2 unit(s): 0 complete, 0 up to date, 1 failed, 1 refused\n"
      "ttyACM2: unplugged\n"
      "ttyACM2: new port, run started (log Log-ttyACM2-20261215T060013Z.txt)\n"
      "ttyACM0: ZR-000000A1, software 3.3 -> 3.4, BootLoader 1.2 -> 1.4: complete "
      "(status 0, log Log-ttyACM0-20261215T060010Z.txt)\n"
      "Tally: 1 complete, 0 up to date, 1 failed, 1 refused; 3 unit(s): 1 complete, 0 up to date, 1 failed, 1 refused\n"
      "ttyACM2: ZR-000000C2, software 3.3 -> 3.4, BootLoader 1.2 -> 1.4: complete "
      "(status 0, log Log-ttyACM2-20261215T060013Z.txt)\n"
      "Tally: 2 complete, 0 up to date, 1 failed, 1 refused; 4 unit(s): 2 complete, 0 up to date, 1 failed, 1 refused\n"
      "ttyACM0: unplugged\n"
      "ttyACM0: new port, run started (log Log-ttyACM0-20261215T060014Z.txt)\n"
      "ttyACM0: ZR-000000A2, software 3.4 -> 3.4, BootLoader 1.4 -> 1.4: up to date "
      "(status 0, log Log-ttyACM0-20261215T060014Z.txt)\n"
      "Tally: 2 complete, 1 up to date, 1 failed, 1 refused; 5 unit(s): 2 complete, 1 up to date, 1 failed, 1 refused\n"
      "ttyACM1: new port, run started (log Log-ttyACM1-20261215T060015Z.txt)\n"
      "ttyACM1: no identity read: no ZR90 answered (status 3, log Log-ttyACM1-20261215T060015Z.txt)\n"
      "Tally: 2 complete, 1 up to date, 1 failed, 1 refused, 1 port(s) without a ZR90; 5 unit(s): 2 complete, "
      "1 up to date, 1 failed, 1 refused\n"
      "ttyACM1: unplugged\n"
      "ttyACM2: unplugged\n"
      "Stopping: no new runs.\n"
      "Station stopped. Tally: 2 complete, 1 up to date, 1 failed, 1 refused, 1 port(s) without a ZR90; 5 unit(s): "
      "2 complete, 1 up to date, 1 failed, 1 refused\n";
  EXPECT_EQ(station.Output(), expected);
}

TEST(Station, EachRunIsABatchRunWithYesOnItsPortItsOwnLogAndNoInput) {
  Station station({{"ttyUSB0", 0, 10'000}}, {{"/dev/ttyUSB0", {NeedsNothing("00000001", 1'000)}}}, {5'000});
  station.options.logPath = "logs/line.txt";
  EXPECT_EQ(station.Run(), 0);
  ASSERT_EQ(station.children.started.size(), 1u);
  EXPECT_EQ(station.children.started[0].arguments,
            (std::vector<std::string>{"--batch", "--yes", "--report-identity", "--report-progress", "--port",
                                      "/dev/ttyUSB0", "--log", "logs/line-ttyUSB0-20261215T060010Z.txt"}));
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
  EXPECT_TRUE(station.Printed("Stopping: no new runs; waiting for 1 run(s) in progress: ttyACM0 (Ctrl-C again"));
  EXPECT_TRUE(station.Printed("ttyACM0: ZR-000000A1, software 3.3 -> 3.4, BootLoader 1.2 -> 1.4: complete"));
  EXPECT_TRUE(station.Printed("Station stopped. Tally: 1 complete, 0 up to date, 0 failed, 0 refused; "
                              "1 unit(s): 1 complete, 0 up to date, 0 failed, 0 refused\n"));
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
  EXPECT_TRUE(station.Printed("Interrupting 1 run(s) in progress: ttyACM0.\n"));
  EXPECT_TRUE(station.Printed("ttyACM0: ZR-000000A1, software 3.3 -> ?, BootLoader 1.2 -> 1.2: interrupted"));
  EXPECT_TRUE(station.Printed("Station stopped. Tally: 1 complete, 0 up to date, 1 failed, 0 refused; "
                              "2 unit(s): 1 complete, 0 up to date, 1 failed, 0 refused\n"));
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

// A pulled cable and a failed phase both exit 1: the ending the run told
// names which, where its status agrees with it; the status stands where it
// does not (a record that could not be written raises it to 2).
TEST(Station, TheEndingTheRunToldNamesItWhereItsStatusAgrees) {
  struct Case {
    const char* name;
    int status;
    std::vector<std::string> lines;  // after the identity and the SPI phase's start
    const char* ending;
  };
  const Case cases[] = {
      {"a pulled cable", 1, {"zr90-ending cable_pulled"}, "connection lost, upgrade again (status 1, "},
      {"a failed phase", 1, {"zr90-ending phase_failed"}, "phase failed, upgrade again (status 1, "},
      {"no ending told", 1, {}, "phase failed, upgrade again (status 1, "},
      {"an ending the status does not agree with", 2, {"zr90-ending cable_pulled"}, "usage error (status 2, "},
      {"an ending no row names", 1, {"zr90-ending unplugged"}, "phase failed, upgrade again (status 1, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines{Identity("000000A1", "3.3", "1.2", 1, 1), "zr90-phase 1 started"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    Station station({{"ttyACM0", 0, 10'000}}, {{"/dev/ttyACM0", {{1'000, c.status, lines}}}}, {5'000});
    EXPECT_EQ(station.Run(), c.status);
    EXPECT_TRUE(station.Printed("ttyACM0: ZR-000000A1, software 3.3 -> ?, BootLoader 1.2 -> 1.2: " +
                                std::string(c.ending)))
        << station.Output();
    EXPECT_TRUE(station.Printed("Station stopped. Tally: 0 complete, 0 up to date, 1 failed, 0 refused; "
                                "1 unit(s): 0 complete, 0 up to date, 1 failed, 0 refused\n"))
        << station.Output();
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

// The runs count every run; the units count each serial number once, by
// its last ending: a unit that failed and then completed is one unit
// complete, and one completed here and read again stays complete.
TEST(Station, TheTallyCountsUnitsBySerialNumberAsWellAsRuns) {
  // One port, a unit plugged in for 5 s of every 10.
  const std::vector<DeviceRun> runs{FailsAPhase("000000A1", 1'000), Completes("000000A1", 1'000),
                                    NeedsNothing("000000A1", 1'000), Refuses("000000B1", 1'000),
                                    Completes("000000B1", 1'000),    FailsAPhase("000000C1", 1'000),
                                    NoZr90(1'000)};
  std::vector<PortSpan> spans;
  for (uint64_t i = 0; i < runs.size(); ++i) spans.push_back({"ttyACM0", i * 10'000, i * 10'000 + 5'000});
  Station station(spans, {{"/dev/ttyACM0", runs}}, {runs.size() * 10'000});
  EXPECT_EQ(station.Run(), 4);
  EXPECT_TRUE(station.Printed("Station stopped. Tally: 2 complete, 1 up to date, 2 failed, 1 refused, "
                              "1 port(s) without a ZR90; 3 unit(s): 2 complete, 0 up to date, 1 failed, 0 refused\n"))
      << station.Output();
}

// Status 3 is "no ZR90 found"; a run that told the device's identity found
// one, and its ending is a failure on that unit, not a port without a ZR90.
TEST(Station, ARunThatEndsWithStatusThreeAfterTheIdentityIsAFailedUnit) {
  Station station({{"ttyACM0", 0, 10'000}},
                  {{"/dev/ttyACM0", {{1'000, 3, {Identity("000000A1", "3.3", "1.2", 1, 1)}}}}}, {5'000});
  EXPECT_EQ(station.Run(), 3);
  EXPECT_TRUE(station.Printed("ttyACM0: ZR-000000A1, software 3.3 -> 3.3, BootLoader 1.2 -> 1.2: failed after its "
                              "identity was read (status 3, "))
      << station.Output();
  EXPECT_TRUE(station.Printed("Station stopped. Tally: 0 complete, 0 up to date, 1 failed, 0 refused; "
                              "1 unit(s): 0 complete, 0 up to date, 1 failed, 0 refused\n"))
      << station.Output();
}

// A run the system would not start is tried again while the unit stays
// plugged in, after 1 s, then after twice as long each time.
TEST(Station, ARunThatCouldNotStartIsTriedAgainWithABackOff) {
  const DeviceRun refused{0, 0, {}, false, true};
  Station station({{"ttyACM0", 0, 100'000}},
                  {{"/dev/ttyACM0", {refused, refused, refused, Completes("000000A1", 1'000)}}}, {20'000});
  EXPECT_EQ(station.Run(), 0);
  EXPECT_EQ(station.children.refusedAtMs, (std::vector<uint64_t>{0, 1'000, 3'000}));
  ASSERT_EQ(station.children.started.size(), 1u);
  EXPECT_EQ(station.children.started[0].startMs, 7'000u);
  EXPECT_TRUE(station.Printed("ttyACM0: its run could not be started; trying again in 1 s\n"
                              "ttyACM0: its run could not be started; trying again in 2 s\n"
                              "ttyACM0: its run could not be started; trying again in 4 s\n"
                              "ttyACM0: new port, run started"))
      << station.Output();
  EXPECT_TRUE(station.Printed("Station stopped. Tally: 1 complete, 0 up to date, 0 failed, 0 refused; 1 unit(s)"));
}

// A unit whose run never started was never looked at: it counts as failed
// (status 3) once the station stops or the unit is taken away.
TEST(Station, APortWhoseRunNeverStartedCountsAsFailed) {
  struct Case {
    const char* name;
    uint64_t unpluggedAtMs;
    const char* line;
  };
  const Case cases[] = {
      {"the station stops first", 100'000, "ttyACM0: its run never started\n"},
      {"unplugged first", 2'000, "ttyACM0: unplugged\nttyACM0: unplugged before its run could start\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Station station({{"ttyACM0", 0, c.unpluggedAtMs}}, {}, {2'500});
    EXPECT_EQ(station.Run(), 3);
    EXPECT_TRUE(station.Printed(std::string(c.line) + "Tally: 0 complete, 0 up to date, 1 failed, 0 refused\n"))
        << station.Output();
    EXPECT_EQ(station.children.refusedAtMs.size(), 2u);  // at 0 and 1 s; the next would come at 3 s
  }
}

// A folder that takes no new log is a run that could not start.
TEST(Station, ALogThatCannotBeCreatedIsARunThatCouldNotStart) {
  Station station({{"ttyACM0", 0, 100'000}}, {{"/dev/ttyACM0", {Completes("000000A1", 1'000)}}}, {1'500});
  station.logFolderWritable = false;
  EXPECT_EQ(station.Run(), 3);
  EXPECT_TRUE(station.children.started.empty());
  EXPECT_TRUE(station.Printed("ttyACM0: its run could not be started: its log Log-ttyACM0-20261215T060010Z.txt "
                              "could not be created; trying again in 1 s\n"))
      << station.Output();
}

// At most --max-runs runs at once; the ports beyond wait their turn in the
// order they came, with one line each, and a port unplugged while waiting
// leaves the queue.
TEST(Station, RunsBeyondTheMostAtOnceWaitTheirTurn) {
  Station station({{"ttyACM0", 0, 100'000}, {"ttyACM1", 0, 100'000}, {"ttyACM2", 1'000, 100'000},
                   {"ttyACM3", 2'000, 100'000}, {"ttyACM4", 2'000, 3'000}},
                  {{"/dev/ttyACM0", {Completes("000000A1", 10'000)}},
                   {"/dev/ttyACM1", {Completes("000000B1", 20'000)}},
                   {"/dev/ttyACM2", {Completes("000000C1", 10'000)}},
                   {"/dev/ttyACM3", {Completes("000000D1", 10'000)}},
                   {"/dev/ttyACM4", {Completes("000000E1", 10'000)}}},
                  {40'000});
  station.options.maxRuns = 2;
  EXPECT_EQ(station.Run(), 0);
  EXPECT_EQ(station.children.MostAtOnce(), 2u);
  ASSERT_EQ(station.children.started.size(), 4u);  // ttyACM4 left before its turn
  EXPECT_EQ(station.children.started[2].Value("--port"), "/dev/ttyACM2");
  EXPECT_EQ(station.children.started[2].startMs, 10'000u);
  EXPECT_EQ(station.children.started[3].Value("--port"), "/dev/ttyACM3");
  EXPECT_EQ(station.children.started[3].startMs, 20'000u);
  EXPECT_TRUE(station.Printed("ttyACM2: waiting its turn: 2 run(s) going, the most at once (--max-runs)\n"));
  EXPECT_TRUE(station.Printed("ttyACM4: unplugged\n"));
  const std::string output = station.Output();
  EXPECT_EQ(output.find("ttyACM2: waiting its turn"), output.rfind("ttyACM2: waiting its turn"));  // said once
}

// Each run's log is created before its run starts, only where no file is:
// a second run on one port in one second, a log an earlier station left, and
// a name another station in the same folder took a moment ago each give the
// next number.
TEST(Station, EachRunCreatesANewLogWhereNoFileIs) {
  Station station({{"ttyACM0", 0, 1'000}, {"ttyACM0", 2'000, 3'000}, {"ttyACM0", 4'000, 5'000}},
                  {{"/dev/ttyACM0", {NoZr90(100), NoZr90(100), NoZr90(100)}}}, {6'000});
  station.options.logPath = "logs/line.txt";
  station.logsTaken = {"logs/line-ttyACM0-20261215T060002Z.txt",     // an earlier station's
                       "logs/line-ttyACM0-20261215T060002Z-2.txt"};  // another station's, just now
  int second = 0;
  StationServices services{station.children, station.ports, station.stops,
                           [&] { return std::string(second++ < 2 ? "20261215T060000Z" : "20261215T060002Z"); },
                           [&](const std::string& path) { return station.CreateLog(path); }};
  RunStation(station.rig.state, station.options, services);
  ASSERT_EQ(station.children.started.size(), 3u);
  EXPECT_EQ(station.children.started[0].Value("--log"), "logs/line-ttyACM0-20261215T060000Z.txt");
  EXPECT_EQ(station.children.started[1].Value("--log"), "logs/line-ttyACM0-20261215T060000Z-2.txt");
  EXPECT_EQ(station.children.started[2].Value("--log"), "logs/line-ttyACM0-20261215T060002Z-3.txt");
}

TEST(Station, GivenPortsAreNamedByTheLastPartOfTheirPath) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {{"/dev/ttyACM3", "ttyACM3"}, {"\\\\.\\COM7", "COM7"}, {"COM12", "COM12"},
               {"/run/line/zr1", "zr1"}, {"/dev/serial/by-id/usb-ZR90_0012-if00", "usb-ZR90_0012-if00"}};
  for (const auto& c : cases) EXPECT_EQ(ShortPortName(c.path), c.name) << c.path;
}

// The arguments of a run that follow its --log (and --report): the read-back's.
std::vector<std::string> ReadBackArgumentsOf(const StartedRun& run) {
  const auto log = std::find(run.arguments.begin(), run.arguments.end(), "--log");
  return {log + 2, run.arguments.end()};
}

DeviceRun ReadBackVerified(const char* serial, uint64_t ms) {
  return {ms, 0, {Identity(serial, "3.4", "1.4", 0, 0), "zr90-read-back already verified 3.4 1.4"}};
}
DeviceRun ReadBackDiffers(const char* serial, uint64_t ms) {
  return {ms, 6, {Identity(serial, "3.3", "1.4", 0, 0), "zr90-read-back already versions_differ 3.3 1.4"}};
}

// A unit that restarts after its upgrade comes back as a new arrival: it is
// read back, not upgraded again, as long as the station remembers it; one
// that does not hold the carried versions is forgotten and upgraded on its
// next appearance.
TEST(Station, AUnitUpgradedHereLatelyIsReadBackNotUpgradedAgain) {
  Station station({{"ttyACM0", 0, 20'000},        // upgraded, then restarts
                   {"ttyACM0", 23'000, 30'000},   // back: read back
                   {"ttyACM1", 31'000, 40'000},   // the same unit on another port: read back, other versions
                   {"ttyACM0", 41'000, 60'000},   // forgotten: upgraded
                   {"ttyACM0", 62'000, 70'000}},  // back again: read back
                  {{"/dev/ttyACM0", {Completes("000000A1", 10'000), ReadBackVerified("000000A1", 2'000),
                                     Completes("000000A1", 10'000), ReadBackVerified("000000A1", 2'000)}},
                   {"/dev/ttyACM1", {ReadBackDiffers("000000A1", 2'000)}}},
                  {80'000});
  EXPECT_EQ(station.Run(), ExitStatusOf(RunEnding::kNotVerified));
  const std::vector<StartedRun>& runs = station.children.started;
  ASSERT_EQ(runs.size(), 5u);
  const std::vector<std::string> remembered{"--upgraded-here", "ZR-000000A1"};
  EXPECT_EQ(ReadBackArgumentsOf(runs[0]), std::vector<std::string>{});
  EXPECT_EQ(ReadBackArgumentsOf(runs[1]), remembered);
  EXPECT_EQ(ReadBackArgumentsOf(runs[2]), remembered);
  EXPECT_EQ(ReadBackArgumentsOf(runs[3]), std::vector<std::string>{});
  EXPECT_EQ(ReadBackArgumentsOf(runs[4]), remembered);
  EXPECT_TRUE(station.Printed("ttyACM0: ZR-000000A1, software 3.4 -> 3.4, BootLoader 1.4 -> 1.4: already upgraded, "
                              "verified 3.4 / 1.4 (status 0"))
      << station.Output();
  EXPECT_TRUE(station.Printed("ttyACM1: ZR-000000A1, software 3.3 -> 3.3, BootLoader 1.4 -> 1.4: not verified: "
                              "upgrade again (status 6"))
      << station.Output();
}

TEST(Station, HowLongAUnitIsRememberedIsSettable) {
  struct Case {
    const char* name;
    uint32_t rememberMs;
    bool readBack;
  };
  for (const Case& c : {Case{"within the time", 60'000, true}, Case{"past the time", 5'000, false},
                        Case{"none", 0, false}}) {
    SCOPED_TRACE(c.name);
    Station station({{"ttyACM0", 0, 20'000}, {"ttyACM0", 30'000, 40'000}},
                    {{"/dev/ttyACM0", {Completes("000000A1", 10'000), NeedsNothing("000000A1", 2'000)}}}, {50'000});
    station.options.rememberMs = c.rememberMs;
    station.Run();
    ASSERT_EQ(station.children.started.size(), 2u);
    EXPECT_EQ(ReadBackArgumentsOf(station.children.started[1]).empty(), !c.readBack);
  }
}

// With --verify each run reads its unit back; a unit that restarts takes its
// port away and brings it back while its run goes on: no second run.
TEST(Station, WithVerifyAPortBackDuringItsRunIsTheSameAppearance) {
  Station station({{"ttyACM0", 0, 12'000}, {"ttyACM0", 15'000, 40'000}},
                  {{"/dev/ttyACM0", {{20'000, 0, {Identity("000000A1", "3.3", "1.2", 1, 1), "zr90-phase 3 done",
                                                   "zr90-read-back verified 3.4 1.4"}}}}},
                  {30'000});
  station.options.readBack.verify = true;
  station.options.readBack.verifyWithinSeconds = 90;
  station.options.readBack.skipCurrent = true;
  EXPECT_EQ(station.Run(), 0);
  ASSERT_EQ(station.children.started.size(), 1u);
  EXPECT_EQ(ReadBackArgumentsOf(station.children.started[0]),
            (std::vector<std::string>{"--verify", "--verify-within", "90", "--skip-current"}));
  EXPECT_TRUE(station.Printed("ttyACM0: ZR-000000A1, software 3.3 -> 3.4, BootLoader 1.2 -> 1.4: complete, verified "
                              "(status 0"))
      << station.Output();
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
  EXPECT_EQ(listed[0].name, "a");
  EXPECT_EQ(present.SearchFrom(), SearchStart::kFirstListed);
  existing = {"/tmp/b"};
  listed = present.ListPorts();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].path, "/tmp/b");
}

// A terminal as the operator sees it: what the station writes, with the
// cursor movements and erasures of its status block carried out, as it
// stood at any moment.
class ScriptedTerminal final : public Console {
 public:
  explicit ScriptedTerminal(sim::VirtualClock& clock) : clock_(clock) {}
  void Write(std::string_view text) override { writes_.push_back({clock_.NowUs() / kUsPerMs, std::string(text)}); }
  int ReadKey() override { return -1; }

  std::string ScreenAt(uint64_t ms) const {
    std::vector<std::string> lines{""};
    size_t row = 0, column = 0;
    for (const auto& [at, text] : writes_) {
      if (at > ms) break;
      for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\x1b') {  // ESC [ n A (up n lines) or ESC [ J (erase to the end)
          size_t end = text.find_first_of("AJ", i);
          const std::string count = text.substr(i + 2, end - i - 2);
          if (text[end] == 'A') row -= std::min(row, count.empty() ? size_t{1} : std::stoul(count));
          if (text[end] == 'J') {
            lines.resize(row + 1);
            lines[row].resize(std::min(lines[row].size(), column));
          }
          i = end;
        } else if (c == '\r') {
          column = 0;
        } else if (c == '\n') {
          column = 0;
          if (++row == lines.size()) lines.emplace_back();
        } else {
          if (lines[row].size() <= column) lines[row].resize(column + 1, ' ');
          lines[row][column++] = c;
        }
      }
    }
    if (lines.back().empty()) lines.pop_back();  // the cursor's line
    std::string screen;
    for (const std::string& line : lines) screen += (screen.empty() ? "" : "\n") + line;
    return screen;
  }

 private:
  sim::VirtualClock& clock_;
  std::vector<std::pair<uint64_t, std::string>> writes_;
};

// A unit that goes through all three phases and the device's own BootLoader
// write, as its run tells them.
DeviceRun CompletesTellingItsPhases(const char* serial) {
  DeviceRun run{106'000, 0, {}};
  run.toldAtMs = {{1'000, Identity(serial, "3.3", "1.2", 1, 1)},
                  {2'000, "zr90-phase 1 started"},
                  {3'000, "zr90-progress 10"},
                  {5'000, "zr90-phase 1 done"},
                  {5'000, "zr90-phase 2 started"},
                  {8'000, "zr90-progress 47"},
                  {10'000, "zr90-phase 2 done"},
                  {10'000, "zr90-phase 3 started"},
                  {12'000, "zr90-progress 96"},
                  {13'000, "zr90-phase 3 done"},
                  {13'000, "zr90-wait 92000"}};
  return run;
}

TEST(Station, OnATerminalEachRunHasAStatusLineBelowTheScrollingLines) {
  Station station({{"ttyACM0", 0, 200'000}, {"ttyACM10", 0, 7'000}, {"ttyACM2", 30'000, 200'000}},
                  {{"/dev/ttyACM0", {CompletesTellingItsPhases("000000A1")}},
                   {"/dev/ttyACM10", {Refuses("000000B1", 6'000)}},
                   {"/dev/ttyACM2", {Endless("000000C1")}}},
                  {60'000, 150'000});
  ScriptedTerminal terminal(station.rig.clock);
  station.rig.state.platform.console = &terminal;
  station.screen = {80, 24};
  EXPECT_EQ(station.Run(), 130);

  EXPECT_EQ(terminal.ScreenAt(500),
            std::string("Station: watching the system's serial ports; each ZR90 plugged in is upgraded. Ctrl-C stops.\n"
            "ttyACM0: new port, run started (log Log-ttyACM0-20261215T060010Z.txt)\n"
            "ttyACM10: new port, run started (log Log-ttyACM10-20261215T060011Z.txt)\n"
            "ttyACM0") + std::string(16, ' ') + "looking for the ZR90\n"
            "ttyACM10" + std::string(15, ' ') + "looking for the ZR90");
  EXPECT_EQ(terminal.ScreenAt(9'000),
            "Station: watching the system's serial ports; each ZR90 plugged in is upgraded. Ctrl-C stops.\n"
            "ttyACM0: new port, run started (log Log-ttyACM0-20261215T060010Z.txt)\n"
            "ttyACM10: new port, run started (log Log-ttyACM10-20261215T060011Z.txt)\n"
            "ttyACM10: ZR-000000B1, software 3.3 -> 3.3, BootLoader 1.2 -> 1.2: refused by the device (status 4, "
            "log Log-ttyACM10-20261215T060011Z.txt)\n"
            "Tally: 0 complete, 0 up to date, 0 failed, 1 refused; 1 unit(s): 0 complete, 0 up to date, 0 failed, "
            "1 refused\n"
            "ttyACM10: unplugged\n"
            "ttyACM0  ZR-000000A1  App phase  47%  do not unplug");
  // The device writes its BootLoader for 92 s from 13 s: 1:02 left at 43 s.
  EXPECT_EQ(terminal.ScreenAt(43'000).substr(terminal.ScreenAt(43'000).find("ttyACM2: new port")),
            "ttyACM2: new port, run started (log Log-ttyACM2-20261215T060012Z.txt)\n"
            "ttyACM0  ZR-000000A1  the unit writes its BootLoader, 1:02 left  do not unplug\n"
            "ttyACM2  ZR-000000C1  SPI phase  do not unplug");
  // The stop names the runs it waits for; the block is gone once the
  // station has stopped.
  const std::string end = terminal.ScreenAt(200'000);
  EXPECT_NE(end.find("Stopping: no new runs; waiting for 2 run(s) in progress: ttyACM0, ttyACM2 (Ctrl-C again "
                     "interrupts them).\n"),
            std::string::npos)
      << end;
  EXPECT_EQ(end.substr(end.find("Interrupting")),
            "Interrupting 1 run(s) in progress: ttyACM2.\n"
            "ttyACM2: ZR-000000C1, software 3.3 -> ?, BootLoader 1.2 -> 1.2: interrupted (status 130, "
            "log Log-ttyACM2-20261215T060012Z.txt)\n"
            "Tally: 1 complete, 0 up to date, 1 failed, 1 refused; 3 unit(s): 1 complete, 0 up to date, 1 failed, "
            "1 refused\n"
            "Station stopped. Tally: 1 complete, 0 up to date, 1 failed, 1 refused; 3 unit(s): 1 complete, "
            "0 up to date, 1 failed, 1 refused");
}

// A status line longer than the screen is cut before the last column (a
// wrapped line would leave the erasing one line short), and runs beyond
// the screen's rows are counted in the block's last line.
TEST(Station, TheStatusBlockFitsANarrowAndShortTerminal) {
  std::vector<PortSpan> spans;
  std::map<std::string, std::vector<DeviceRun>> runs;
  for (const char* port : {"ttyACM0", "ttyACM1", "ttyACM2", "ttyACM3"}) {
    spans.push_back({port, 0, 200'000});
    runs["/dev/" + std::string(port)] = {CompletesTellingItsPhases("000000A1")};
  }
  Station station(spans, runs, {1'000});
  ScriptedTerminal terminal(station.rig.clock);
  station.rig.state.platform.console = &terminal;
  station.screen = {30, 5};
  station.Run();
  const std::string screen = terminal.ScreenAt(9'000);
  EXPECT_EQ(screen.substr(screen.find("ttyACM3: new port")),
            "ttyACM3: new port, run started (log Log-ttyACM3-20261215T060013Z.txt)\n"
            "Stopping: no new runs; waiting for 4 run(s) in progress: ttyACM0, ttyACM1, ttyACM2, ttyACM3 (Ctrl-C "
            "again interrupts them).\n"
            "ttyACM0  ZR-000000A1  App pha\n"
            "ttyACM1  ZR-000000A1  App pha\n"
            "... and 2 more run(s)");
}

// Away from a terminal (a file, a pipe, a journal) there is no status block:
// the identity and each phase's start are lines of their own.
TEST(Station, AwayFromATerminalEachPhaseChangeIsALine) {
  Station station({{"ttyACM0", 0, 200'000}}, {{"/dev/ttyACM0", {CompletesTellingItsPhases("000000A1")}}},
                  {110'000});
  EXPECT_EQ(station.Run(), 0);
  EXPECT_EQ(station.Output(),
            "Station: watching the system's serial ports; each ZR90 plugged in is upgraded. Ctrl-C stops.\n"
            "ttyACM0: new port, run started (log Log-ttyACM0-20261215T060010Z.txt)\n"
            "ttyACM0: ZR-000000A1, software 3.3, BootLoader 1.2: needs software and BootLoader\n"
            "ttyACM0: ZR-000000A1: SPI phase started, do not unplug\n"
            "ttyACM0: ZR-000000A1: App phase started, do not unplug\n"
            "ttyACM0: ZR-000000A1: BootLoader phase started, do not unplug\n"
            "ttyACM0: ZR-000000A1: the unit writes its BootLoader for 92 s, do not unplug\n"
            "ttyACM0: ZR-000000A1, software 3.3 -> 3.4, BootLoader 1.2 -> 1.4: complete (status 0, "
            "log Log-ttyACM0-20261215T060010Z.txt)\n"
            "Tally: 1 complete, 0 up to date, 0 failed, 0 refused; 1 unit(s): 1 complete, 0 up to date, 0 failed, "
            "0 refused\n"
            "Stopping: no new runs.\n"
            "Station stopped. Tally: 1 complete, 0 up to date, 0 failed, 0 refused; 1 unit(s): 1 complete, "
            "0 up to date, 0 failed, 0 refused\n");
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
