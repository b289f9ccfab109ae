// The station's loop. Each device's run is a child process running
// `--batch --yes --report-identity --report-progress --port PATH --log PATH`;
// it tells its device's identity, each phase's start and completion, its
// percentage, the device's BootLoader wait and its ending on standard error,
// which the station reads as they come for its live view
// (fleet/station_view.h) and its lines. A
// port is taken once per appearance: only after it has been seen gone (and
// its run has ended) does a port that shows again get a run.
#include "fleet/station.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>

#include "base/child_processes.h"
#include "base/clock.h"
#include "base/run_endings.h"
#include "base/upgrade_phase.h"
#include "base/upgrade_state.h"
#include "fleet/device_survey.h"
#include "fleet/station_view.h"
#include "images/image_set.h"
#include "ui/device_text.h"
#include "upgrade/expected_versions.h"
#include "upgrade/parent_report.h"
#include "upgrade/read_back.h"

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
  PhasesHeard phases;
  std::optional<ReadBackReport> readBack;
  std::optional<RunEnding> toldEnding;  // the run's ending line
  int latestPhase = 0;  // the number of the latest phase started; 0 before the first
  int percent = -1;
  std::optional<uint32_t> deviceWritingSinceMs;  // the station's tick as the device's wait began
  uint32_t deviceWritingMs = 0;
  int exitStatus = 0;
};

// What one line from a run tells, applied to the run.
PhaseChange Apply(StationRun& run, const std::string& line, uint32_t nowMs) {
  if (auto identity = ParseIdentityReport(line)) {
    run.identity = identity;
    return PhaseChange::kIdentityRead;
  }
  if (const auto phase = ParsePhaseReport(line)) {
    (phase->completed ? run.phases.completed : run.phases.started)[phase->phase] = true;
    run.latestPhase = std::max(run.latestPhase, PhaseNumber(phase->phase));
    return phase->completed ? PhaseChange::kNone : PhaseChange::kPhaseStarted;
  }
  if (auto readBack = ParseReadBackReport(line)) {
    run.readBack = readBack;
    return PhaseChange::kNone;
  }
  if (const auto ending = ParseEndingReport(line)) {
    run.toldEnding = ending;
    return PhaseChange::kNone;
  }
  if (const auto progress = ParseProgressReport(line)) {
    if (progress->percent >= 0) run.percent = progress->percent;
    if (progress->deviceWritingMs < 0) return PhaseChange::kNone;
    run.deviceWritingSinceMs = nowMs;
    run.deviceWritingMs = static_cast<uint32_t>(progress->deviceWritingMs);
    return PhaseChange::kDeviceWriting;
  }
  return PhaseChange::kNone;
}

RunPicture PictureOf(const StationRun& run, uint32_t nowMs) {
  RunPicture picture;
  picture.port = run.port.name;
  picture.identity = run.identity;
  picture.phase = run.latestPhase;
  picture.percent = run.percent;
  const std::optional<UpgradePhase> latest = PhaseNumbered(run.latestPhase);
  picture.phaseDone = latest && run.phases.completed[*latest];
  if (run.deviceWritingSinceMs) {
    const uint32_t waited = nowMs - *run.deviceWritingSinceMs;
    picture.deviceWritingLeftMs = waited < run.deviceWritingMs ? run.deviceWritingMs - waited : 0;
  }
  return picture;
}

struct Counts {
  int complete = 0;
  int upToDate = 0;
  int failed = 0;
  int refused = 0;
};

// The runs, and the units (serial numbers) by the last ending of each: a
// unit that failed and then completed is one unit complete.
struct Tally {
  Counts runs;
  int noDevice = 0;
  int worstStatus = 0;  // the highest status of the device runs
  std::map<uint32_t, std::optional<RunEnding>> units;
};

// Whether a port may be given a run: not while its run goes on, and not
// again before it has been seen gone.
struct PortWatch {
  std::string name;
  bool present = false;
  bool running = false;
  bool awaitingRemoval = false;
  bool waiting = false;        // for a free run, or for its next try at starting
  bool toldWaiting = false;    // its line about waiting for a free run is out
  int failedStarts = 0;        // tries at starting its run that failed, in a row
  uint32_t lastTryMs = 0;
};

// A run that could not start is tried again after 1 s, then after twice as
// long each time, up to half a minute: a passing shortage (processes, files)
// clears, and a plugged-in unit is not left without a run.
constexpr uint32_t kFirstRetryMs = 1'000;
constexpr uint32_t kLongestRetryMs = 30'000;

uint32_t RetryDelayMs(int failedStarts) {
  uint32_t delay = kFirstRetryMs;
  for (int i = 1; i < failedStarts && delay < kLongestRetryMs; ++i) delay *= 2;
  return std::min(delay, kLongestRetryMs);
}

// The ending of a device's run: the one it told, where its status agrees
// (a pulled cable and a failed phase share theirs); else as its status and
// the identity it told show it; none for a status that ends no device's run
// (a signal, a crash). A run that ended with "no device" after telling an
// identity is no such ending.
std::optional<RunEnding> EndingOf(const StationRun& run) {
  if (run.toldEnding && ExitStatusOf(*run.toldEnding) == run.exitStatus) return run.toldEnding;
  const bool upgraded = run.identity && run.identity->NeedsUpdate();
  const std::optional<RunEnding> ending = EndingOfStatus(run.exitStatus, upgraded);
  if (ending == RunEnding::kNoDevice && run.identity) return std::nullopt;
  return ending;
}

std::string EndingText(const StationRun& run) {
  const bool verified = run.readBack && run.readBack->verified;
  if (verified && run.readBack->alreadyUpgraded) {
    return "already upgraded, verified " + run.readBack->software + " / " + run.readBack->bootLoader;
  }
  const std::optional<RunEnding> ending = EndingOf(run);
  if (ending == RunEnding::kComplete && verified) return "complete, verified";
  if (ending) return std::string(RowOf(*ending).stationWord);
  // The device told its identity, so it was found: "no device" would send
  // the operator looking for a cable that was plugged in.
  if (run.exitStatus == ExitStatusOf(RunEnding::kNoDevice)) return "failed after its identity was read";
  return std::string(ExitStatusBrief(run.exitStatus));
}

// The versions the device was read back holding; else what it is expected
// to hold from the phases its run told, "?" where that is not known.
std::string VersionsLine(const StationRun& run, const ImageSet& carried) {
  const SurveyedIdentity& device = *run.identity;
  const std::string softwareBefore = VersionText(device.softwareMajor, device.softwareMinor);
  const std::string bootBefore = VersionText(device.bootLoaderMajor, device.bootLoaderMinor);
  DeviceVersions after = ExpectedVersions({softwareBefore, bootBefore}, {device.softwareNeeded, device.bootLoaderNeeded},
                                          run.phases, EndingOf(run) == RunEnding::kComplete, carried);
  if (run.readBack && run.readBack->answered) after = {run.readBack->software, run.readBack->bootLoader};
  return SerialNumberText(device.serialNumber) + ", software " + softwareBefore + " -> " + after.software.value_or("?") +
         ", BootLoader " + bootBefore + " -> " + after.bootLoader.value_or("?");
}

std::string EndingLine(const StationRun& run, const ImageSet& carried) {
  const std::string device = run.identity ? VersionsLine(run, carried) : "no identity read";
  return run.port.name + ": " + device + ": " + std::string(EndingText(run)) + " (status " +
         std::to_string(run.exitStatus) + ", log " + run.logPath + ")\n";
}

std::string CountsText(const Counts& counts) {
  return std::to_string(counts.complete) + " complete, " + std::to_string(counts.upToDate) + " up to date, " +
         std::to_string(counts.failed) + " failed, " + std::to_string(counts.refused) + " refused";
}

// Every run that did not end complete, up to date, refused or without a
// ZR90 counts as failed.
void Add(Counts& counts, std::optional<RunEnding> ending) {
  if (ending == RunEnding::kComplete) {
    ++counts.complete;
  } else if (ending == RunEnding::kNothingNeeded) {
    ++counts.upToDate;
  } else if (ending == RunEnding::kRefused) {
    ++counts.refused;
  } else {
    ++counts.failed;
  }
}

std::string TallyLine(const Tally& tally) {
  std::string line = "Tally: " + CountsText(tally.runs);
  if (tally.noDevice > 0) line += ", " + std::to_string(tally.noDevice) + " port(s) without a ZR90";
  if (tally.units.empty()) return line + "\n";
  Counts units;
  for (const auto& [serial, ending] : tally.units) Add(units, ending);
  return line + "; " + std::to_string(tally.units.size()) + " unit(s): " + CountsText(units) + "\n";
}

// A unit's last ending stands, except that a unit completed here and read
// again as up to date stays complete.
void CountUnit(Tally& tally, uint32_t serial, std::optional<RunEnding> ending) {
  const auto [unit, first] = tally.units.try_emplace(serial, ending);
  if (!first && !(unit->second == RunEnding::kComplete && ending == RunEnding::kNothingNeeded)) {
    unit->second = ending;
  }
}

void Count(Tally& tally, const StationRun& run) {
  const std::optional<RunEnding> ending = EndingOf(run);
  if (ending == RunEnding::kNoDevice) {
    ++tally.noDevice;
    return;
  }
  Add(tally.runs, ending);
  if (run.identity) CountUnit(tally, run.identity->serialNumber, ending);
  tally.worstStatus = std::max(tally.worstStatus, run.exitStatus);
}

class Station {
 public:
  Station(UpgradeState& state, const StationOptions& options, StationServices& services)
      : state_(state),
        options_(options),
        services_(services),
        view_(*state.platform.console, services.screen ? services.screen() : ScreenSize{}) {}

  int Run() {
    view_.Scroll(Opening());
    int stopsSeen = 0;
    for (;;) {
      const int stops = services_.stops.Count();
      if (stops > stopsSeen) AnswerStops(stopsSeen = stops);
      ReapEndedRuns();
      if (stopsSeen > 0 && RunningCount() == 0) break;
      if (stopsSeen == 0) {
        WatchPorts();
        StartWaitingRuns();
      }
      ReadReports();
      view_.Show(Pictures());
      state_.platform.clock->SleepMs(kPortPollMs);
    }
    view_.Show({});
    view_.Scroll("Station stopped. " + TallyLine(tally_));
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
    std::string inProgress = std::to_string(running) + " run(s) in progress";
    for (size_t i = 0; i < runs_.size(); ++i) inProgress += (i == 0 ? ": " : ", ") + runs_[i].port.name;
    if (stops == 1) LeaveWaitingPorts();
    if (stops > 1) {
      view_.Scroll("Interrupting " + inProgress + ".\n");
      for (const StationRun& run : runs_) services_.children.Interrupt(run.child);
    } else if (running > 0) {
      view_.Scroll("Stopping: no new runs; waiting for " + inProgress + " (Ctrl-C again interrupts them).\n");
    } else {
      view_.Scroll("Stopping: no new runs.\n");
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
      if (listed) continue;
      if (watch.present) view_.Scroll(watch.name + ": unplugged" + (watch.running ? " during its run\n" : "\n"));
      watch.present = false;
      watch.awaitingRemoval = false;
    }
    // Runs start in the order the search would try the ports.
    const SearchStart from = services_.ports.SearchFrom();
    for (size_t step = 0; step < present.size(); ++step) {
      const ListedPort& port = present[SearchIndex(from, present.size(), step)];
      PortWatch& watch = watches_[port.path];
      watch.name = port.name;
      watch.present = true;
      // A unit read back after its upgrade may restart, its port going away
      // and coming back while its run goes on: that is still its appearance.
      if (watch.running && options_.readBack.verify) watch.awaitingRemoval = true;
      if (watch.running || watch.awaitingRemoval || watch.waiting) continue;
      watch.awaitingRemoval = true;
      watch.waiting = true;
      waiting_.push_back(port);
    }
  }

  // The ports waiting for a run start in the order they came, as many as the
  // limit on runs at once allows; a port whose run could not start waits for
  // its next try, and one unplugged meanwhile leaves the queue.
  void StartWaitingRuns() {
    const uint32_t now = state_.platform.clock->TickMs();
    for (auto port = waiting_.begin(); port != waiting_.end();) {
      PortWatch& watch = watches_[port->path];
      if (!watch.present) {
        if (watch.failedStarts > 0) CountUnstarted(port->name + ": unplugged before its run could start\n");
        watch = PortWatch{watch.name};
        port = waiting_.erase(port);
        continue;
      }
      const bool tryDue = watch.failedStarts == 0 || now - watch.lastTryMs >= RetryDelayMs(watch.failedStarts);
      if (!tryDue) {
        ++port;
      } else if (RunningCount() >= options_.maxRuns) {
        if (!std::exchange(watch.toldWaiting, true)) {
          view_.Scroll(port->name + ": waiting its turn: " + std::to_string(RunningCount()) +
                            " run(s) going, the most at once (--max-runs)\n");
        }
        ++port;
      } else if (StartRun(*port, watch)) {
        watch.waiting = watch.toldWaiting = false;
        watch.failedStarts = 0;
        port = waiting_.erase(port);
      } else {
        watch.lastTryMs = now;
        ++watch.failedStarts;
        ++port;
      }
    }
  }

  // At the first stop no new run starts: a port whose run could not start
  // had a unit that was never looked at, and counts as failed.
  void LeaveWaitingPorts() {
    for (const ListedPort& port : waiting_) {
      PortWatch& watch = watches_[port.path];
      if (watch.failedStarts > 0) {
        CountUnstarted(port.name + ": its run never started\n");
      } else {
        view_.Scroll(port.name + ": no run, the station stops\n");
      }
      watch.waiting = false;
    }
    waiting_.clear();
  }

  void CountUnstarted(const std::string& line) {
    tally_.runs.failed++;
    tally_.worstStatus = std::max(tally_.worstStatus, ExitStatusOf(RunEnding::kNoDevice));
    view_.Scroll(line + TallyLine(tally_));
  }

  bool StartRun(const ListedPort& port, PortWatch& watch) {
    StationRun run;
    run.port = port;
    const std::string retry = "; trying again in " + std::to_string(RetryDelayMs(watch.failedStarts + 1) / 1000) + " s\n";
    if (!CreateLog(port.name, run.logPath)) {
      view_.Scroll(port.name + ": its run could not be started: its log " + run.logPath + " could not be created" + retry);
      return false;
    }
    const DeviceRunCommand command{.portPath = port.path,
                                   .logPath = run.logPath,
                                   .reportPath = options_.reportPath,
                                   .answerYes = true,
                                   .reportProgress = true,
                                   .readBack = ReadBackArguments(ReadBackForNextRun())};
    if (!services_.children.Start(DeviceRunArguments(command))) {
      view_.Scroll(port.name + ": its run could not be started" + retry);
      return false;
    }
    run.child = startedChildren_++;
    watch.running = true;
    services_.children.FinishInput(run.child, {});  // --yes: the run reads nothing
    view_.Scroll(port.name + ": new port, run started (log " + run.logPath + ")\n");
    runs_.push_back(std::move(run));
    return true;
  }

  // One log per run, created here before the run starts and only where no
  // file is: a second run on the same port in the same second, a log left
  // by an earlier station, or one that another station in the same folder
  // has just made gets the next number. False when none could be made;
  // path is the name last tried.
  bool CreateLog(const std::string& portName, std::string& path) {
    const std::string tagged = portName + "-" + services_.timeTag();
    path = DeviceLogPath(options_.logPath, tagged);
    for (int n = 2;; ++n) {
      const NewFile made = services_.createLog(path);
      if (made != NewFile::kExists) return made == NewFile::kCreated;
      path = DeviceLogPath(options_.logPath, tagged + "-" + std::to_string(n));
    }
  }

  void ReapEndedRuns() {
    while (const auto ended = services_.children.TakeEnded()) {
      auto run = std::find_if(runs_.begin(), runs_.end(),
                              [&](const StationRun& r) { return r.child == ended->first; });
      if (run == runs_.end()) continue;
      run->exitStatus = ended->second;
      watches_[run->port.path].running = false;
      // What the run told after the last look is taken in silence: its
      // ending line says where it got to.
      std::string reported;
      while (services_.children.ReadErrorLine(run->child, reported)) Apply(*run, reported, Now());
      RememberUpgrade(*run);
      Count(tally_, *run);
      view_.Scroll(EndingLine(*run, *state_.images) + TallyLine(tally_));
      // An ended run's record is no longer needed; a station runs for a shift.
      runs_.erase(run);
    }
  }

  // The read-back options of the next run, with the units that completed
  // here within the time remembered: those are read back, not upgraded.
  ReadBackOptions ReadBackForNextRun() {
    ReadBackOptions readBack = options_.readBack;
    const uint32_t now = state_.platform.clock->TickMs();
    std::erase_if(upgradedAt_, [&](const auto& entry) { return now - entry.second >= options_.rememberMs; });
    for (const auto& [serial, at] : upgradedAt_) readBack.upgradedHere.push_back(serial);
    return readBack;
  }

  // A run that completed an upgrade is remembered by its serial number; one
  // read back in its place that found other versions is forgotten, so that
  // the unit's next appearance is upgraded.
  void RememberUpgrade(const StationRun& run) {
    if (!run.identity || options_.rememberMs == 0) return;
    const uint32_t serial = run.identity->serialNumber;
    if (run.readBack && run.readBack->alreadyUpgraded) {
      if (!run.readBack->verified) upgradedAt_.erase(serial);
      return;
    }
    if (EndingOf(run) == RunEnding::kComplete) upgradedAt_[serial] = state_.platform.clock->TickMs();
  }

  // The lines the runs going have told since the last look; away from a
  // terminal, each phase change is a line.
  void ReadReports() {
    std::string line;
    for (StationRun& run : runs_) {
      while (services_.children.ReadErrorLineIfReady(run.child, line)) {
        const PhaseChange change = Apply(run, line, Now());
        if (!view_.Live() && change != PhaseChange::kNone) view_.Scroll(PhaseChangeLine(PictureOf(run, Now()), change));
      }
    }
  }

  std::vector<RunPicture> Pictures() const {
    std::vector<RunPicture> pictures;
    for (const StationRun& run : runs_) pictures.push_back(PictureOf(run, Now()));
    return pictures;
  }

  uint32_t Now() const { return state_.platform.clock->TickMs(); }

  UpgradeState& state_;
  const StationOptions& options_;
  StationServices& services_;
  StationView view_;
  std::vector<StationRun> runs_;  // the runs in progress
  std::map<std::string, PortWatch> watches_;  // by port path
  std::map<uint32_t, uint32_t> upgradedAt_;    // serial number: tick of its completed upgrade
  std::deque<ListedPort> waiting_;             // ports to be given a run, in the order they came
  size_t startedChildren_ = 0;
  Tally tally_;
};

}  // namespace

std::vector<ListedPort> PresentPortLister::ListPorts() {
  std::vector<ListedPort> ports = given_.ListPorts();
  std::erase_if(ports, [&](const ListedPort& port) { return !present_(port.path); });
  for (ListedPort& port : ports) port.name = ShortPortName(port.path);
  return ports;
}

std::string ShortPortName(std::string_view path) {
  const size_t separator = path.find_last_of("/\\");
  if (separator != std::string_view::npos && separator + 1 < path.size()) path.remove_prefix(separator + 1);
  return std::string(path);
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
