// --all-devices with scripted device runs in place of child processes: who
// counts as a device, which runs get the one answer, and the overall status.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "fleet/all_devices.h"
#include "base/child_processes.h"
#include "base/port_list.h"
#include "tests/rig/test_rig.h"
#include "ui/catalogue.h"

namespace zr90 {
namespace {

struct ScriptedRun {
  std::vector<std::string> errorLines;
  int exitStatus = 0;
  // filled in by the run
  std::vector<std::string> arguments;
  std::optional<std::string> input;
};

class ScriptedChildren final : public ChildProcesses {
 public:
  ScriptedChildren(std::vector<ScriptedRun> scripted, std::vector<size_t> endOrder)
      : runs(std::move(scripted)), endOrder_(endOrder.begin(), endOrder.end()) {}

  bool Start(const std::vector<std::string>& arguments) override {
    if (started_ == runs.size()) return false;
    runs[started_++].arguments = arguments;
    return true;
  }
  bool ReadErrorLine(size_t child, std::string& line) override {
    std::vector<std::string>& lines = runs.at(child).errorLines;
    if (lines.empty()) return false;
    line = lines.front();
    lines.erase(lines.begin());
    return true;
  }
  void FinishInput(size_t child, std::string_view bytes) override { runs.at(child).input = std::string(bytes); }
  std::pair<size_t, int> WaitForAny() override {
    const size_t child = endOrder_.front();
    endOrder_.pop_front();
    return {child, runs.at(child).exitStatus};
  }
  std::optional<std::pair<size_t, int>> TakeEnded() override { return std::nullopt; }
  void Interrupt(size_t) override {}

  std::vector<ScriptedRun> runs;

 private:
  size_t started_ = 0;
  std::deque<size_t> endOrder_;
};

ScriptedRun Device(const char* identity, int status) { return {{"noise", identity}, status, {}, {}}; }
ScriptedRun NoDevice() { return {{}, 3, {}, {}}; }
ScriptedRun RefusedBeforeIdentity() { return {{}, 4, {}, {}}; }

constexpr const char* kNeedsSoftware = "zr90-identity 0012ABCD 3.3 1.4 1 0";
constexpr const char* kNeedsNothing = "zr90-identity 0012ABCE 3.5 1.4 0 0";

// The runs' logs go to the rig's own folder (the bench creates them before
// it starts the runs).
struct Bench {
  explicit Bench(std::vector<std::string> ports) : lister(ports) {
    rig.state.platform.ports = &lister;
    FillMessageCatalogue(rig.state);
    options.logPath = (rig.WorkDir() / "Log.txt").string();
  }
  int Run(ScriptedChildren& children, const char* keys = "", bool yes = false) {
    rig.console.QueueKeys(keys);
    rig.state.options.answerYes = yes;
    return RunAllDevices(rig.state, options, children);
  }
  sim::TestRig rig;
  FixedPortLister lister;
  AllDevicesOptions options;
};

TEST(AllDevices, NothingToSearchIsAUsageError) {
  Bench bench({});
  ScriptedChildren children({}, {});
  EXPECT_EQ(bench.Run(children), 2);
}

TEST(AllDevices, EachRunIsABatchRunOnItsPortWithItsOwnLog) {
  Bench bench({"/dev/ttyUSB0", "COM7"});
  const std::filesystem::path logs = bench.rig.WorkDir() / "logs";
  std::filesystem::create_directories(logs);
  bench.options.logPath = (logs / "bench.txt").string();
  ScriptedChildren children({Device(kNeedsNothing, 0), Device(kNeedsNothing, 0)}, {1, 0});
  EXPECT_EQ(bench.Run(children), 0);
  const std::string log = (logs / "bench-ttyUSB0.txt").string();
  EXPECT_EQ(children.runs[0].arguments,
            (std::vector<std::string>{"--batch", "--report-identity", "--port", "/dev/ttyUSB0", "--log", log}));
  EXPECT_EQ(children.runs[1].arguments[3], "COM7");
  EXPECT_EQ(bench.rig.console.KeyReads(), 0);  // nothing needed: no question
  EXPECT_NE(bench.rig.console.Output().find("/dev/ttyUSB0: ZR-0012ABCE: ended with 0, up to date (log " + log + ")\n"),
            std::string::npos);
}

// The runs go in the order the search would try the ports: the system's
// list from its last entry, a given list in the order given.
TEST(AllDevices, RunsGoInTheSearchOrderOfTheirList) {
  class SystemList final : public PortLister {
   public:
    std::vector<ListedPort> ListPorts() override {
      return {{"ttyACM0", "/dev/ttyACM0"}, {"ttyACM1", "/dev/ttyACM1"}, {"ttyUSB0", "/dev/ttyUSB0"}};
    }
  };
  Bench bench({});
  SystemList system;
  bench.rig.state.platform.ports = &system;
  ScriptedChildren children({Device(kNeedsNothing, 0), NoDevice(), NoDevice()}, {0, 1, 2});
  EXPECT_EQ(bench.Run(children), 0);
  std::vector<std::string> order;
  for (const ScriptedRun& run : children.runs) order.push_back(run.arguments.at(3));
  EXPECT_EQ(order, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyACM1", "/dev/ttyACM0"}));

  Bench given({"/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyUSB0"});
  ScriptedChildren givenChildren({Device(kNeedsNothing, 0), NoDevice(), NoDevice()}, {0, 1, 2});
  EXPECT_EQ(given.Run(givenChildren), 0);
  order.clear();
  for (const ScriptedRun& run : givenChildren.runs) order.push_back(run.arguments.at(3));
  EXPECT_EQ(order, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyUSB0"}));
}

// A port listed twice is run once; a second port whose name gives the same
// log name is not run at all, and keeps the bench from reading up to date.
TEST(AllDevices, OneRunPerPortAndPerLog) {
  {
    Bench bench({"COM4", "COM4", "COM5", "COM4"});
    ScriptedChildren children({Device(kNeedsNothing, 0), Device(kNeedsNothing, 0)}, {0, 1});
    EXPECT_EQ(bench.Run(children), 0);
    EXPECT_EQ(children.runs[0].arguments[3], "COM4");
    EXPECT_EQ(children.runs[1].arguments[3], "COM5");
    EXPECT_NE(bench.rig.console.Output().find("Searching 2 port(s)"), std::string::npos);
  }
  {
    Bench bench({"/dev/ttyUSB0", "ttyUSB0"});
    ScriptedChildren children({Device(kNeedsNothing, 0), Device(kNeedsNothing, 0)}, {0});
    EXPECT_EQ(bench.Run(children), 3);
    EXPECT_EQ(children.runs[1].arguments, std::vector<std::string>{});  // never started
    EXPECT_NE(bench.rig.console.Output().find("ttyUSB0: its log " + (bench.rig.WorkDir() / "Log-ttyUSB0.txt").string() +
                                              " would be /dev/ttyUSB0's: not run\n"),
              std::string::npos);
  }
}

// A --log that cannot be created ends the bench before any run starts; a
// log that could not be created without --log is never named.
TEST(AllDevices, LogsAreCreatedBeforeTheRuns) {
  {
    Bench bench({"COM1"});
    bench.options.logPath = (bench.rig.WorkDir() / "no-such-folder" / "bench.txt").string();
    ScriptedChildren children({Device(kNeedsNothing, 0)}, {0});
    EXPECT_EQ(bench.Run(children), 2);
    EXPECT_EQ(children.runs[0].arguments, std::vector<std::string>{});
  }
  {
    Bench bench({"COM1"});
    std::filesystem::create_directory(bench.rig.WorkDir() / "Log-COM1.txt");  // a folder in the log's place
    bench.options.logPath.clear();
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(bench.rig.WorkDir());
    ScriptedChildren children({Device(kNeedsNothing, 0)}, {0});
    const int status = bench.Run(children);
    std::filesystem::current_path(before);
    EXPECT_EQ(status, 0);
    EXPECT_NE(bench.rig.console.Output().find("COM1: ZR-0012ABCE: ended with 0, up to date (no log)\n"),
              std::string::npos)
        << bench.rig.console.Output();
  }
}

// Every port named with --port has its row in the summary, a device there
// or not; of the system's list only the ports with a device.
TEST(AllDevices, NamedPortsEachHaveASummaryRow) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "--port" : "the system's list");
    Bench bench({"COM1", "COM2"});
    if (named) bench.options.portsNamed = true;
    ScriptedChildren children({Device(kNeedsNothing, 0), NoDevice()}, {1, 0});
    EXPECT_EQ(bench.Run(children), 0);
    const std::string output = bench.rig.console.Output();
    const std::string summary = output.substr(output.find("\nSummary\n"));
    EXPECT_NE(summary.find("COM1  ZR-0012ABCE  0 "), std::string::npos) << summary;
    EXPECT_EQ(summary.find("COM2  -            3       no device") != std::string::npos, named) << summary;
  }
}

TEST(AllDevices, APortWhoseRunCouldNotStartIsNeverCountedUpToDate) {
  Bench bench({"COM1", "COM2"});
  ScriptedChildren children({Device(kNeedsNothing, 0)}, {0});  // the second run cannot start
  EXPECT_EQ(bench.Run(children), 3);
  EXPECT_NE(bench.rig.console.Output().find("COM2: its run could not be started\n"), std::string::npos);
}

struct StatusCase {
  const char* name;
  std::vector<ScriptedRun> runs;
  const char* keys;
  bool yes;
  int status;
  std::vector<std::optional<std::string>> inputs;  // what each run was given
  int keyReads;
};

TEST(AllDevices, OneAnswerForTheRunsThatAskAndTheHighestStatus) {
  const StatusCase cases[] = {
      {"all complete", {Device(kNeedsSoftware, 0), Device(kNeedsSoftware, 0)}, "y", false, 0, {"Y", "Y"}, 1},
      {"--yes", {Device(kNeedsSoftware, 0), Device(kNeedsNothing, 0)}, "", true, 0, {"Y", ""}, 0},
      {"a port without a device does not count",
       {Device(kNeedsSoftware, 0), NoDevice(), Device(kNeedsNothing, 0)}, "xy", false, 0, {"Y", "", ""}, 2},
      {"a refusal before the identity counts", {Device(kNeedsSoftware, 1), RefusedBeforeIdentity()}, "y", false, 4,
       {"Y", ""}, 1},
      {"declined", {Device(kNeedsSoftware, 5), Device(kNeedsNothing, 0)}, "n", false, 5, {"N", ""}, 1},
      {"declined with E", {Device(kNeedsSoftware, 5)}, "E", false, 5, {"E"}, 1},
      {"input ended at the question", {Device(kNeedsSoftware, 5)}, "", false, 5, {"N"}, 1},
      {"no device anywhere", {NoDevice(), NoDevice()}, "", false, 3, {"", ""}, 0},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ports;
    std::vector<size_t> endOrder;
    for (size_t i = 0; i < c.runs.size(); ++i) {
      ports.push_back("COM" + std::to_string(i + 1));
      endOrder.insert(endOrder.begin(), i);  // the last port ends first
    }
    Bench bench(ports);
    ScriptedChildren children(c.runs, endOrder);
    EXPECT_EQ(bench.Run(children, c.keys, c.yes), c.status);
    for (size_t i = 0; i < c.runs.size(); ++i) EXPECT_EQ(children.runs[i].input, c.inputs[i]) << i;
    EXPECT_EQ(bench.rig.console.KeyReads(), c.keyReads);
  }
}

}  // namespace
}  // namespace zr90
