// The ports the search could not use and why: noted at every open, printed
// after the failure screen, one line each, in the run's language, so that a
// technician sees which port was missing, was not a serial port, was denied
// or was held by another program.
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

/// One line per noted port, in the order they first failed.
void PrintUnusablePorts(UpgradeState& state);

/// A name as it is printed: control characters (and DEL) become \xNN, so a
/// hostile or broken name cannot move the cursor or end the line early.
std::string PrintableName(std::string_view name);

}  // namespace zr90
