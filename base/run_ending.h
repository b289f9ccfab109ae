// How a run ended, as a console that shows more than text (the page's status
// line) names it. The run's texts stay what they are; this is told beside
// them, once, just before the final key read or the endless wait.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zr90 {

enum class RunEnding : uint8_t {
  kComplete,       // every needed image was sent and accepted
  kNothingNeeded,  // the device's versions needed no image
  kDeclined,       // N or E at the question
  kRefused,        // the device refused: authentication, echo check, identity or App header
  kPhaseFailed,    // a phase failed: the device must be upgraded again
  kCablePulled,    // the port went away during the run
  kNoDevice,       // the search found no ZR90
};

/// The ending's name for the page: its state and its stylesheet's key.
inline constexpr std::array<std::string_view, 7> kRunEndingNames = {
    "complete", "nothing-needed", "declined", "refused", "phase-failed", "cable-pulled", "no-device",
};

constexpr std::string_view RunEndingName(RunEnding ending) { return kRunEndingNames[static_cast<size_t>(ending)]; }

}  // namespace zr90
