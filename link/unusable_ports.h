// The ports the search tried and what became of them: noted at every open
// and every hello, printed after the failure screen, one line each, in the
// run's language, so that a technician sees which port was missing, was not a
// serial port, was denied or was held by another program, and on which ports
// nothing (or something other than a ZR90) answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/serial_port.h"

namespace zr90 {

struct UpgradeState;

/// Longest port path printed whole; a longer one is cut and ends in "...",
/// so that its line always fits the message buffer.
inline constexpr size_t kShownPathLimit = 200;

/// Notes how an open of path ended. A failure (re)places the port's entry in
/// state.unusablePorts; OpenError::None drops it, since a port that opened
/// once was usable and only its device was missing.
void NoteOpenOutcome(UpgradeState& state, const std::string& path, OpenError reason, uint32_t systemError);

/// Notes a port that opened but where no ZR90 answered the hello: silent, or
/// somethingAnswered. A later failure to open it moves it to the unusable.
void NoteUnanswered(UpgradeState& state, const std::string& path, bool somethingAnswered);

/// One line per port that could not be used, in the order they first failed,
/// then one per port where no ZR90 answered, in the order first tried.
void PrintTriedPorts(UpgradeState& state);

/// A name as it is printed: control characters (and DEL) become \xNN, so a
/// hostile or broken name cannot move the cursor or end the line early.
std::string PrintableName(std::string_view name);

}  // namespace zr90
