// The factory bench's run over many ports. Each device's run is a child
// process running `--batch --report-identity --port PATH --log PATH`: after
// the identity read the device waits for the decision byte, so the run that
// read the identity must be the one that sends it. The child tells its
// identity on standard error and reads its answer from standard input.
#include "fleet/all_devices.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/child_processes.h"
#include "fleet/device_survey.h"
#include "upgrade/read_back.h"
#include "upgrade/version_report.h"
#include "base/port_list.h"
#include "base/run_endings.h"
#include "base/upgrade_state.h"
#include "ui/device_text.h"
#include "ui/output.h"

namespace zr90 {
namespace {

struct DeviceRun {
  ListedPort port;
  std::string logPath;
  bool logCreated = false;
  bool skipped = false;  // its log would be another port's: not run
  bool started = false;
  std::optional<SurveyedIdentity> identity;
  std::optional<int> exitStatus;
  bool verified = false;  // --verify read the device back with the carried versions

  // A run that ended with "no device" before telling an identity found
  // nothing on its port.
  bool FoundDevice() const {
    return identity.has_value() || (exitStatus && *exitStatus != ExitStatusOf(RunEnding::kNoDevice));
  }
};

std::string SerialText(const DeviceRun& run) {
  return run.identity ? SerialNumberText(run.identity->serialNumber) : "-";
}

std::string EndingLine(const DeviceRun& run) {
  const int status = *run.exitStatus;
  return run.port.name + ": " + SerialText(run) + ": ended with " + std::to_string(status) + ", " +
         std::string(ExitStatusBrief(status)) + (run.verified ? ", verified" : "") + (run.logCreated ? " (log " + run.logPath + ")\n" : " (no log)\n");
}

// Ports named with --port each get a row, a device found there or not; of
// the system's list only the ports with a device.
std::string SummaryTable(const std::vector<DeviceRun>& runs, bool namedPorts) {
  size_t portWidth = 4;
  for (const DeviceRun& run : runs) portWidth = std::max(portWidth, run.port.name.size());
  std::string table = "\nSummary\n";
  char row[512];
  std::snprintf(row, sizeof row, "%-*s  %-11s  %-6s  %s\n", static_cast<int>(portWidth), "Port", "Serial",
                "Status", "Result");
  table += row;
  for (const DeviceRun& run : runs) {
    if (!run.FoundDevice() && !namedPorts) continue;
    std::snprintf(row, sizeof row, "%-*s  %-11s  %-6d  %s\n", static_cast<int>(portWidth), run.port.name.c_str(),
                  SerialText(run).c_str(), *run.exitStatus, std::string(ExitStatusBrief(*run.exitStatus)).c_str());
    table += row;
  }
  return table;
}

// One run per port and one per log: a port listed twice runs once, and a
// port whose name gives the log name of one before it is not run (two runs
// must never write one log), which keeps the bench from reading all up to
// date.
std::vector<DeviceRun> PlanRuns(UpgradeState& state, const std::vector<ListedPort>& ports, SearchStart from,
                                const std::string& logOption) {
  std::vector<DeviceRun> runs;
  for (size_t step = 0; step < ports.size(); ++step) {
    const ListedPort& port = ports[SearchIndex(from, ports.size(), step)];
    DeviceRun run;
    run.port = port;
    run.logPath = DeviceLogPath(logOption, port.name);
    const auto earlier = std::find_if(runs.begin(), runs.end(), [&run](const DeviceRun& other) {
      return other.port.path == run.port.path || other.logPath == run.logPath;
    });
    if (earlier != runs.end() && earlier->port.path == run.port.path) continue;
    if (earlier != runs.end()) {
      PrintConsoleOnly(state, port.name + ": its log " + run.logPath + " would be " + earlier->port.name + "'s: not run\n");
      run.skipped = true;
      run.exitStatus = ExitStatusOf(RunEnding::kNoDevice);
    }
    runs.push_back(std::move(run));
  }
  return runs;
}

// Each run's log is created before any run starts, so that an explicit
// --log that cannot be created (a missing folder) ends the bench before the
// search, and a log that was not created is never named. False in that case.
bool CreateRunLogs(UpgradeState& state, std::vector<DeviceRun>& runs, const std::string& logOption) {
  for (DeviceRun& run : runs) {
    if (run.skipped) continue;
    const LogCreation log = CreateLog(state, run.logPath, false);
    run.logCreated = log.file != nullptr;
    if (run.logCreated || logOption.empty() || log.notRegular) continue;
    std::fprintf(stderr, "zr90-upgrade: --all-devices: the log %s cannot be created (%s)\n", run.logPath.c_str(),
                 log.reason.c_str());
    return false;
  }
  return true;
}

// Each run appends its own record to --report's file.
void StartRuns(UpgradeState& state, std::vector<DeviceRun>& runs, const AllDevicesOptions& options,
               ChildProcesses& children) {
  for (DeviceRun& run : runs) {
    if (run.skipped) continue;
    const DeviceRunCommand command{.portPath = run.port.path,
                                   .logPath = run.logPath,
                                   .reportPath = options.reportPath,
                                   .answerYes = false,
                                   .readBack = options.runArguments};
    run.started = children.Start(DeviceRunArguments(command));
    if (run.started) continue;
    run.exitStatus = ExitStatusOf(RunEnding::kNoDevice);
    PrintConsoleOnly(state, run.port.name + ": its run could not be started\n");
  }
}

// Each run either tells its device's identity or ends before it.
void ReadSurvey(std::vector<DeviceRun>& runs, ChildProcesses& children) {
  size_t child = 0;
  for (DeviceRun& run : runs) {
    if (!run.started) continue;
    std::string reported;
    while (!run.identity && children.ReadErrorLine(child, reported)) run.identity = ParseIdentityReport(reported);
    ++child;
  }
}

// The key every waiting run reads as its answer.
char AskOnce(UpgradeState& state) {
  AskForDecision(state);
  if (state.decision.updateDecision == UpdateDecision::kYes) return 'Y';
  return state.decision.updateDecision == UpdateDecision::kNo ? 'N' : 'E';
}

}  // namespace

int RunAllDevices(UpgradeState& state, const AllDevicesOptions& options, ChildProcesses& children) {
  const std::vector<ListedPort> ports = state.platform.ports->ListPorts();
  if (ports.empty()) {
    std::fputs("zr90-upgrade: --all-devices: no serial port to search (the system lists none; give --port)\n",
               stderr);
    return kUsageErrorStatus;
  }
  // The runs go in the order the search would try the ports.
  std::vector<DeviceRun> runs = PlanRuns(state, ports, state.platform.ports->SearchFrom(), options.logPath);
  if (!CreateRunLogs(state, runs, options.logPath)) return kUsageErrorStatus;

  PrintConsoleOnly(state, "Searching " + std::to_string(runs.size()) + " port(s) for ZR90 devices...\n");
  StartRuns(state, runs, options, children);
  ReadSurvey(runs, children);
  bool anyNeeds = false;
  for (const DeviceRun& run : runs) {
    if (!run.identity) continue;
    PrintConsoleOnly(state, SurveyLine(run.port.name, *run.identity));
    anyNeeds = anyNeeds || run.identity->NeedsUpdate();
  }
  const char answer = anyNeeds ? AskOnce(state) : 'N';

  std::vector<size_t> childOf;  // run index of each started child
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].started) childOf.push_back(i);
  }
  for (size_t child = 0; child < childOf.size(); ++child) {
    const DeviceRun& run = runs[childOf[child]];
    const bool waits = run.identity && run.identity->NeedsUpdate();
    children.FinishInput(child, waits ? std::string_view(&answer, 1) : std::string_view());
  }
  for (size_t left = childOf.size(); left > 0; --left) {
    const auto [child, status] = children.WaitForAny();
    DeviceRun& run = runs[childOf[child]];
    run.exitStatus = status;
    std::string reported;
    while (children.ReadErrorLine(child, reported)) {
      const std::optional<ReadBackReport> readBack = ParseReadBackReport(reported);
      if (readBack) run.verified = readBack->verified;
    }
    if (run.FoundDevice()) PrintConsoleOnly(state, EndingLine(run));
  }

  int combined = -1;
  for (const DeviceRun& run : runs) {
    if (run.FoundDevice()) combined = std::max(combined, *run.exitStatus);
  }
  if (combined < 0) {
    PrintConsoleOnly(state, "No ZR90 found on " + std::to_string(runs.size()) + " port(s).\n");
    return ExitStatusOf(RunEnding::kNoDevice);
  }
  PrintConsoleOnly(state, SummaryTable(runs, options.portsNamed));
  // A port whose run could not be started was never looked at: a device there
  // may still need its upgrade, so the bench must not read "all up to date".
  const bool anyUnstarted = std::any_of(runs.begin(), runs.end(), [](const DeviceRun& run) { return !run.started; });
  return anyUnstarted ? std::max(combined, ExitStatusOf(RunEnding::kNoDevice)) : combined;
}

}  // namespace zr90
