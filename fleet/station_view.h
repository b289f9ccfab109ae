// The station's live view. On a terminal, one status line per run going
// (port, serial, phase, percentage, the device's BootLoader countdown and
// "do not unplug" while a phase has begun) stays at the foot of the screen,
// and the station's other lines scroll above it. Elsewhere (a file, a pipe, a
// service's journal) there is no status block: one line per phase change
// scrolls with the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upgrade/parent_report.h"

namespace zr90 {

class Console;

/// The size of the terminal standard output goes to; no columns when it is
/// not a terminal.
struct ScreenSize {
  size_t columns = 0;
  size_t rows = 0;
};

/// What one run has told so far, and what the station makes of it.
struct RunPicture {
  std::string port = {};
  std::optional<SurveyedIdentity> identity = {};
  int phase = 0;              // the latest phase started, 1 to 3; 0 before the first
  bool phaseDone = false;     // that phase has completed
  int percent = -1;           // the run's percentage over all its phases; -1 before the first
  std::optional<uint32_t> deviceWritingLeftMs = {};  // while the device writes its BootLoader
};

/// "ttyACM0  ZR-0012ABCD  App phase  47%  do not unplug"
std::string StatusLine(const RunPicture& run, size_t portWidth);

/// What a report from a run changed.
enum class PhaseChange { kNone, kIdentityRead, kPhaseStarted, kDeviceWriting };

/// The line that tells a phase change where there is no status block:
/// "ttyACM0: ZR-0012ABCD: App phase started, do not unplug".
std::string PhaseChangeLine(const RunPicture& run, PhaseChange change);

class StationView {
 public:
  StationView(Console& console, ScreenSize screen) : console_(console), screen_(screen) {}

  /// Whether the status block is shown (standard output is a terminal).
  bool Live() const { return screen_.columns > 0; }

  /// Lines that scroll (each ending in a line end); on a terminal they go
  /// above the status block.
  void Scroll(std::string_view lines);

  /// The status block as it is now; on a terminal it is drawn again when
  /// it has changed, elsewhere nothing is shown.
  void Show(const std::vector<RunPicture>& runs);

 private:
  std::string Erased() const;
  std::string Drawn() const;

  Console& console_;
  ScreenSize screen_;
  std::vector<std::string> shown_;  // the status lines on the screen now
};

}  // namespace zr90
