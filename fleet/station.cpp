// The station's loop. Each device's run is a child process running
// `--batch --yes --report-identity --port PATH --log PATH`; it tells its
// device's identity and each phase's start and completion on standard error,
// which the station reads once the run has ended. A port is taken once per
// appearance: only after it has been seen gone (and its run has ended) does a
// port that shows again get a run.
#include "fleet/station.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "base/child_processes.h"
#include "base/clock.h"
#include "base/run_endings.h"
#include "base/upgrade_phase.h"
#include "base/upgrade_state.h"
#include "fleet/device_survey.h"
#include "images/image_set.h"
#include "ui/device_text.h"
#include "ui/output.h"

namespace zr90 {
namespace {

// Often enough that a plugged-in device starts at once for the operator; a
// port list read costs next to nothing.
constexpr uint32_t kPortPollMs = 250;

struct StationRun {
  ListedPort port;
  std::string logPath;
  size_t child = 0;
  std::optional<SurveyedIdentity> identity;
  PerPhase<bool> phaseStarted;
  PerPhase<bool> phaseDone;
  int exitStatus = 0;
};

struct Tally {
  int complete = 0;
  int upToDate = 0;
  int failed = 0;
  int refused = 0;
  int noDevice = 0;
  int worstStatus = 0;  // the highest status of the device runs
};

// Whether a port may be given a run: not while its run goes on, and not
// again before it has been seen gone.
struct PortWatch {
  bool running = false;
  bool awaitingRemoval = false;
};

// The ending of a device's run as its status and the identity it told show
// it; none for a status that ends no device's run (a signal, a crash). A run
// that ended with "no device" after telling an identity is no such ending.
std::optional<RunEnding> EndingOf(const StationRun& run) {
  const bool upgraded = run.identity && run.identity->NeedsUpdate();
  const std::optional<RunEnding> ending = EndingOfStatus(run.exitStatus, upgraded);
  if (ending == RunEnding::kNoDevice && run.identity) return std::nullopt;
  return ending;
}

std::string_view EndingText(const StationRun& run) {
  const std::optional<RunEnding> ending = EndingOf(run);
  return ending ? RowOf(*ending).stationWord : ExitStatusBrief(run.exitStatus);
}

// What the device holds of one image after its run, from the phases the run
// told: the carried version (this same program's) once the last phase that
// writes it completed, the version before while none of them started, and
// unknown ("?") for an image half written.
std::string VersionAfter(const StationRun& run, bool needed, UpgradePhase firstWriter, UpgradePhase lastWriter,
                         const std::string& before, uint32_t carried) {
  if (!needed) return before;
  if (run.phaseDone[lastWriter] || run.exitStatus == 0) {
    return VersionText(VersionMajor(carried), VersionMinor(carried));
  }
  for (const UpgradePhase phase : kUpgradePhases) {
    if (phase >= firstWriter && phase <= lastWriter && run.phaseStarted[phase]) return "?";
  }
  return before;
}

std::string VersionsLine(const StationRun& run, const ImageSet& carried) {
  const SurveyedIdentity& device = *run.identity;
  const std::string softwareBefore = VersionText(device.softwareMajor, device.softwareMinor);
  const std::string bootBefore = VersionText(device.bootLoaderMajor, device.bootLoaderMinor);
  const std::string softwareAfter =
      VersionAfter(run, device.softwareNeeded, UpgradePhase::kSpi, UpgradePhase::kApp, softwareBefore,
                   carried.app.version);
  const std::string bootAfter =
      VersionAfter(run, device.bootLoaderNeeded, UpgradePhase::kBoot, UpgradePhase::kBoot, bootBefore,
                   carried.bootLoader.version);
  return SerialNumberText(device.serialNumber) + ", software " + softwareBefore + " -> " + softwareAfter + ", BootLoader " +
         bootBefore + " -> " + bootAfter;
}

std::string EndingLine(const StationRun& run, const ImageSet& carried) {
  const std::string device = run.identity ? VersionsLine(run, carried) : "no identity read";
  return run.port.name + ": " + device + ": " + std::string(EndingText(run)) + " (status " +
         std::to_string(run.exitStatus) + ", log " + run.logPath + ")\n";
}

std::string TallyLine(const Tally& tally) {
  std::string line = "Tally: " + std::to_string(tally.complete) + " complete, " + std::to_string(tally.upToDate) +
                     " up to date, " + std::to_string(tally.failed) + " failed, " + std::to_string(tally.refused) +
                     " refused";
  if (tally.noDevice > 0) line += ", " + std::to_string(tally.noDevice) + " port(s) without a ZR90";
  return line + "\n";
}

// Every run that did not end complete, up to date, refused or without a
// ZR90 counts as failed.
void Count(Tally& tally, const StationRun& run) {
  const std::optional<RunEnding> ending = EndingOf(run);
  if (ending == RunEnding::kComplete) {
    ++tally.complete;
  } else if (ending == RunEnding::kNothingNeeded) {
    ++tally.upToDate;
  } else if (ending == RunEnding::kRefused) {
    ++tally.refused;
  } else if (ending == RunEnding::kNoDevice) {
    ++tally.noDevice;
  } else {
    ++tally.failed;
  }
  if (ending != RunEnding::kNoDevice) tally.worstStatus = std::max(tally.worstStatus, run.exitStatus);
}

class Station {
 public:
  Station(UpgradeState& state, const StationOptions& options, StationServices& services)
      : state_(state), options_(options), services_(services) {}

  int Run() {
    PrintConsoleOnly(state_, Opening());
    int stopsSeen = 0;
    for (;;) {
      const int stops = services_.stops.Count();
      if (stops > stopsSeen) AnswerStops(stopsSeen = stops);
      ReapEndedRuns();
      if (stopsSeen > 0 && RunningCount() == 0) break;
      if (stopsSeen == 0) WatchPorts();
      state_.platform.clock->SleepMs(kPortPollMs);
    }
    PrintConsoleOnly(state_, "Station stopped. " + TallyLine(tally_));
    return tally_.worstStatus;
  }

 private:
  std::string Opening() const {
    const std::string watched =
        options_.portsGiven ? "the given port(s)" : "the system's serial ports";
    return "Station: watching " + watched + "; each ZR90 plugged in is upgraded. Ctrl-C stops.\n";
  }

  void AnswerStops(int stops) {
    const size_t running = RunningCount();
    const std::string inProgress = std::to_string(running) + " run(s) in progress";
    if (stops > 1) {
      PrintConsoleOnly(state_, "Interrupting " + inProgress + ".\n");
      for (const StationRun& run : runs_) services_.children.Interrupt(run.child);
    } else if (running > 0) {
      PrintConsoleOnly(state_, "Stopping: no new runs; waiting for " + inProgress + " (Ctrl-C again interrupts them).\n");
    } else {
      PrintConsoleOnly(state_, "Stopping: no new runs.\n");
    }
  }

  size_t RunningCount() const { return runs_.size(); }

  void WatchPorts() {
    const std::vector<ListedPort> present = services_.ports.ListPorts();
    for (auto& [path, watch] : watches_) {
      // A lambda names the path by a plain reference: clang 14 (Emscripten's)
      // cannot capture a structured binding.
      const std::string& watchedPath = path;
      const bool listed =
          std::any_of(present.begin(), present.end(), [&](const ListedPort& p) { return p.path == watchedPath; });
      if (!listed) watch.awaitingRemoval = false;
    }
    // Runs start in the order the search would try the ports.
    const SearchStart from = services_.ports.SearchFrom();
    for (size_t step = 0; step < present.size(); ++step) {
      const ListedPort& port = present[SearchIndex(from, present.size(), step)];
      PortWatch& watch = watches_[port.path];
      if (watch.running || watch.awaitingRemoval) continue;
      watch.awaitingRemoval = true;
      StartRun(port, watch);
    }
  }

  void StartRun(const ListedPort& port, PortWatch& watch) {
    StationRun run;
    run.port = port;
    run.logPath = FreshLogPath(port.name);
    const DeviceRunCommand command{port.path, run.logPath, options_.reportPath, /*answerYes=*/true};
    if (!services_.children.Start(DeviceRunArguments(command))) {
      // A device may be there, never looked at: it counts as failed.
      PrintConsoleOnly(state_, port.name + ": its run could not be started\n");
      tally_.failed++;
      tally_.worstStatus = std::max(tally_.worstStatus, ExitStatusOf(RunEnding::kNoDevice));
      PrintConsoleOnly(state_, TallyLine(tally_));
      return;
    }
    run.child = startedChildren_++;
    watch.running = true;
    services_.children.FinishInput(run.child, {});  // --yes: the run reads nothing
    PrintConsoleOnly(state_, port.name + ": new port, run started (log " + run.logPath + ")\n");
    runs_.push_back(std::move(run));
  }

  // One run per port and time; a second run on the same port in the same
  // second, or a log left by an earlier station, gets a number added.
  std::string FreshLogPath(const std::string& portName) {
    const std::string tagged = portName + "-" + services_.timeTag();
    std::string path = DeviceLogPath(options_.logPath, tagged);
    for (int n = 2; logsUsed_.contains(path) || Exists(path); ++n) {
      path = DeviceLogPath(options_.logPath, tagged + "-" + std::to_string(n));
    }
    logsUsed_.insert(path);
    return path;
  }

  static bool Exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
  }

  void ReapEndedRuns() {
    while (const auto ended = services_.children.TakeEnded()) {
      auto run = std::find_if(runs_.begin(), runs_.end(),
                              [&](const StationRun& r) { return r.child == ended->first; });
      if (run == runs_.end()) continue;
      run->exitStatus = ended->second;
      watches_[run->port.path].running = false;
      std::string reported;
      while (services_.children.ReadErrorLine(run->child, reported)) {
        if (auto identity = ParseIdentityReport(reported)) run->identity = identity;
        if (const auto phase = ParsePhaseReport(reported)) {
          (phase->completed ? run->phaseDone : run->phaseStarted)[phase->phase] = true;
        }
      }
      Count(tally_, *run);
      PrintConsoleOnly(state_, EndingLine(*run, *state_.images) + TallyLine(tally_));
      // An ended run's record is no longer needed; a station runs for a shift.
      runs_.erase(run);
    }
  }

  UpgradeState& state_;
  const StationOptions& options_;
  StationServices& services_;
  std::vector<StationRun> runs_;  // the runs in progress
  std::map<std::string, PortWatch> watches_;  // by port path
  std::set<std::string> logsUsed_;
  size_t startedChildren_ = 0;
  Tally tally_;
};

}  // namespace

std::vector<ListedPort> PresentPortLister::ListPorts() {
  std::vector<ListedPort> ports = given_.ListPorts();
  std::erase_if(ports, [&](const ListedPort& port) { return !present_(port.path); });
  return ports;
}

int RunStation(UpgradeState& state, const StationOptions& options, StationServices& services) {
  Station station(state, options, services);
  return station.Run();
}

std::string UtcTimeTag() {
  using namespace std::chrono;
  const sys_seconds now = floor<seconds>(system_clock::now());
  const sys_days day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  char tag[32];
  std::snprintf(tag, sizeof tag, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return tag;
}

}  // namespace zr90
