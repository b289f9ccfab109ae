// zr90-upgrade: parses the few options and runs one upgrade, or one per
// device with --all-devices or --station.
#include <cstdio>
#include <string>

#include "fleet/all_devices.h"
#include "fleet/station.h"
#include "base/child_processes.h"
#include "app/command_line.h"
#include "base/program_path.h"
#include "base/run_endings.h"
#include "platform/child_processes.h"
#include "platform/report_file.h"
#include "platform/station_system.h"
#include "platform/system_platform.h"
#include "app/tool_version_text.h"
#include "upgrade/parent_report.h"
#include "upgrade/read_back.h"
#include "upgrade/run_record.h"
#include "upgrade/upgrade.h"
#include "base/upgrade_state.h"
#include "images/image_set.h"
#include "ui/catalogue.h"
#include "platform/console.h"

namespace {

// The parent of --all-devices or --station prepares its own messages before it prints anything:
// the language comes from the carried images' configuration block.
void PrepareParentOutput(zr90::UpgradeState& state) {
  state.output.Language = zr90::LanguageFromConfigBlock(*state.images);
  zr90::FillMessageCatalogue(state);
  state.output.OutputMode = zr90::kOutputNormal;
}

// Each device's run is started from this program's own path. The read-back options are handed to
// RunAllDevices as runArguments, and portsNamed tells it whether --port narrowed the list.
int RunForAllDevices(zr90::UpgradeState& state, const zr90::CommandLine& line) {
  PrepareParentOutput(state);
  const std::unique_ptr<zr90::ChildProcesses> children =
      zr90::SystemChildProcesses(state.platform.program->ProgramPath());
  return zr90::RunAllDevices(
      state,
      {.logPath = line.logPath,
       .reportPath = line.reportPath,
       .portsNamed = !line.ports.empty(),
       .runArguments = zr90::ReadBackArguments(line.readBack)},
      *children);
}

// It returns kUsageErrorStatus so that callers can return its result directly.
int RefuseReportFile(const std::string& reportPath, const std::string& error) {
  std::fprintf(stderr, "zr90-upgrade: --report %s: cannot open it for appending: %s\n", reportPath.c_str(),
               error.c_str());
  return zr90::kUsageErrorStatus;
}

// --report with many devices: each device's run appends to the file, which
// must take the records before any run starts.
bool ReportFileTakesRecords(const std::string& reportPath) {
  // An empty path means that no record is kept, so there is nothing to check.
  if (reportPath.empty()) return true;
  std::string error;
  if (zr90::ReportFileOpens(reportPath, error)) return true;
  RefuseReportFile(reportPath, error);
  return false;
}

// --report: a file that cannot take the record stops the run before the
// device is touched, so that no upgrade goes unrecorded.
int RunWithRecord(zr90::UpgradeState& state, const std::string& reportPath) {
  std::string error;
  // The report file and the recorder live on this stack frame until RunUpgrade returns, and the
  // recorder is added as a hook before the run starts so that it sees the whole run.
  const std::unique_ptr<zr90::ReportFile> report = zr90::OpenSystemReportFile(reportPath, error);
  if (!report) return RefuseReportFile(reportPath, error);
  zr90::RunRecorder recorder(*report, zr90::SystemHostName(), state);
  state.options.hooks.Add(recorder);
  return zr90::RunUpgrade(state);
}

int RunForStation(zr90::UpgradeState& state, const zr90::CommandLine& line) {
  PrepareParentOutput(state);
  // With kPassedOn the children receive interrupts too. With the StopRequests from
  // WatchStopSignals, the station stops starting runs and lets the current ones finish.
  const std::unique_ptr<zr90::ChildProcesses> children = zr90::SystemChildProcesses(
      state.platform.program->ProgramPath(), zr90::ChildInterrupts::kPassedOn);
  const std::unique_ptr<zr90::StopRequests> stops = zr90::WatchStopSignals();
  // The --port paths are watched as they come and go; the system's list
  // holds only the ports that are there.
  zr90::PresentPortLister givenPorts(*state.platform.ports, zr90::PortPresent);
  zr90::PortLister& ports = line.ports.empty() ? *state.platform.ports : givenPorts;
  // The screen-size lambda reads the terminal's size each time it is called, rather than once at
  // start.
  zr90::StationServices services{*children, ports, *stops, zr90::UtcTimeTag, zr90::CreateNewFile, [] {
                                    zr90::ScreenSize screen;
                                    zr90::StandardOutputScreen(screen.columns, screen.rows);
                                    return screen;
                                  }};
  const zr90::StationOptions options{.logPath = line.logPath,
                                     .reportPath = line.reportPath,
                                     .portsGiven = !line.ports.empty(),
                                     .maxRuns = line.maxRuns > 0 ? line.maxRuns : zr90::DefaultRunLimit(),
                                     .readBack = line.readBack,
                                     .rememberMs = line.rememberMinutes * 60'000U};
  return zr90::RunStation(state, options, services);
}

}  // namespace

int main(int argc, char** argv) {
  const zr90::CommandLine line = zr90::ParseCommandLine(argc, argv);
  int status = 0;
  switch (line.action) {
    case zr90::CommandAction::kHelp:
      std::fputs(zr90::UsageText().c_str(), stdout);
      break;
    case zr90::CommandAction::kVersion: {
      const std::string text = zr90::ToolVersionText(zr90::CarriedImageSet(), zr90::CarriedReleaseFiles());
      std::fwrite(text.data(), 1, text.size(), stdout);
      break;
    }
    case zr90::CommandAction::kUsageError:
      std::fputs(zr90::UsageErrorText(line.error).c_str(), stderr);
      status = 2;
      break;
    case zr90::CommandAction::kRun:
    case zr90::CommandAction::kAllDevices:
    case zr90::CommandAction::kStation:
      break;
  }
  // Help, version and usage errors end here after the output is flushed. The program and upgrade
  // state are built only for the three run modes.
  const bool runs = line.action == zr90::CommandAction::kRun || line.action == zr90::CommandAction::kAllDevices ||
                    line.action == zr90::CommandAction::kStation;
  if (!runs) {
    std::fflush(stdout);
    std::fflush(stderr);
    zr90::HoldOwnWindowForAKey();  // a file dropped on the program
    return status;
  }
  zr90::UpgradeState state;
  state.platform = zr90::SystemPlatform(line.ports);
  state.images = &zr90::CarriedImageSet();
  state.options.answerYes = line.answerYes;
  state.options.batchRun = line.batch;
  state.options.readBack = line.readBack;
  // logPathChosen records that --log was given, separately from the path itself.
  if (!line.logPath.empty()) {
    state.options.logPath = line.logPath;
    state.options.logPathChosen = true;
  }
  // Only the modes with many devices check the report file up front. A plain run opens it in
  // RunWithRecord instead.
  if (line.action != zr90::CommandAction::kRun && !ReportFileTakesRecords(line.reportPath)) {
    return zr90::kUsageErrorStatus;
  }
  if (line.action == zr90::CommandAction::kAllDevices) return RunForAllDevices(state, line);
  if (line.action == zr90::CommandAction::kStation) return RunForStation(state, line);
  // The parent's lines go first: what it reads of the ending comes before a
  // record that could not be written is said.
  zr90::ParentReport parentReport({.identity = line.reportIdentity, .progress = line.reportProgress});
  // parentReport is always built but becomes a hook only when --report-identity or
  // --report-progress asks for it. It lives until main returns, past the run that uses it.
  if (line.reportIdentity || line.reportProgress) state.options.hooks.Add(parentReport);
  if (line.reportPath.empty()) return zr90::RunUpgrade(state);
  return RunWithRecord(state, line.reportPath);
}
