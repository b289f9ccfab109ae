// The station's live view: the status lines and the terminal's redrawing.
// The block is drawn below the scrolled lines and erased before each new
// scrolled line (cursor up over the block, erase to the end of the screen),
// so every ending line stays in the terminal's scrollback. Each status line
// is cut to the screen's width: a wrapped line would throw the count of
// lines to erase out.
#include "fleet/station_view.h"

#include <algorithm>
#include <cstdio>

#include "base/console.h"
#include "base/upgrade_phase.h"
#include "fleet/device_survey.h"
#include "ui/device_text.h"

namespace zr90 {
namespace {

constexpr std::string_view kEraseToEnd = "\x1b[J";
constexpr std::string_view kDoNotUnplug = "do not unplug";

std::string_view PhaseName(int number) {
  switch (PhaseNumbered(number).value_or(UpgradePhase::kSpi)) {
    case UpgradePhase::kSpi: return "SPI phase";
    case UpgradePhase::kApp: return "App phase";
    case UpgradePhase::kBoot: return "BootLoader phase";
  }
  return "phase";
}

std::string Serial(const RunPicture& run) { return run.identity ? SerialNumberText(run.identity->serialNumber) : ""; }

std::string Countdown(uint32_t leftMs) {
  const uint32_t seconds = (leftMs + 999) / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%u:%02u left", seconds / 60, seconds % 60);
  return text;
}

// Unplugging matters from the first phase on, until the run has ended: the
// device's own write of its BootLoader comes after the last phase.
bool UnplugMatters(const RunPicture& run) { return run.phase > 0; }

std::string Activity(const RunPicture& run) {
  if (run.deviceWritingLeftMs) return "the unit writes its BootLoader, " + Countdown(*run.deviceWritingLeftMs);
  if (!run.identity) return "looking for the ZR90";
  if (run.phase == 0) return "identity read";
  std::string text(PhaseName(run.phase));
  if (run.phaseDone) text += " done";
  if (run.percent >= 0) text += "  " + std::to_string(run.percent) + "%";
  return text;
}

}  // namespace

std::string StatusLine(const RunPicture& run, size_t portWidth) {
  std::string line = run.port;
  line.resize(std::max(portWidth, run.port.size()), ' ');
  const std::string serial = Serial(run);
  line += "  " + (serial.empty() ? std::string(11, ' ') : serial) + "  " + Activity(run);
  if (UnplugMatters(run)) line += "  " + std::string(kDoNotUnplug);
  return line;
}

std::string PhaseChangeLine(const RunPicture& run, PhaseChange change) {
  const std::string unplug = UnplugMatters(run) ? ", " + std::string(kDoNotUnplug) + "\n" : "\n";
  switch (change) {
    case PhaseChange::kNone: return {};
    case PhaseChange::kIdentityRead: return run.identity ? SurveyLine(run.port, *run.identity) : std::string();
    case PhaseChange::kPhaseStarted:
      return run.port + ": " + Serial(run) + ": " + std::string(PhaseName(run.phase)) + " started" + unplug;
    case PhaseChange::kDeviceWriting: {
      const uint32_t seconds = (run.deviceWritingLeftMs.value_or(0) + 999) / 1000;
      return run.port + ": " + Serial(run) + ": the unit writes its BootLoader for " + std::to_string(seconds) +
             " s" + unplug;
    }
  }
  return {};
}

void StationView::Scroll(std::string_view lines) {
  if (!Live()) {
    console_.Write(lines);
    return;
  }
  std::string out = Erased();
  out += lines;
  out += Drawn();
  console_.Write(out);
}

void StationView::Show(const std::vector<RunPicture>& runs) {
  if (!Live()) return;
  size_t portWidth = 0;
  for (const RunPicture& run : runs) portWidth = std::max(portWidth, run.port.size());
  // The block keeps a line of the screen for the cursor and one for the
  // scrolled lines; the runs beyond are counted in its last line.
  const size_t room = screen_.rows > 3 ? screen_.rows - 2 : 1;
  std::vector<std::string> lines;
  for (const RunPicture& run : runs) {
    if (lines.size() + 1 == room && runs.size() > room) {
      lines.push_back("... and " + std::to_string(runs.size() - lines.size()) + " more run(s)");
      break;
    }
    std::string line = StatusLine(run, portWidth);
    // The last column stays free: a line that fills it wraps on some terminals.
    if (line.size() >= screen_.columns) line.resize(screen_.columns - 1);
    lines.push_back(std::move(line));
  }
  if (lines == shown_) return;
  std::string out = Erased();
  shown_ = std::move(lines);
  out += Drawn();
  console_.Write(out);
}

std::string StationView::Erased() const {
  if (shown_.empty()) return {};
  return "\r\x1b[" + std::to_string(shown_.size()) + "A" + std::string(kEraseToEnd);
}

std::string StationView::Drawn() const {
  std::string out;
  for (const std::string& line : shown_) out += line + "\n";
  return out;
}

}  // namespace zr90
