// How long a batch run gives one transfer phase, from its marker byte to its
// result: the phase's bytes at the line's speed with a generous margin, an
// allowance per block for the device's own work, the device's mandated waits
// (the erase, the fixed pauses) and some slack. Past it the phase fails as
// on a pulled cable, so a device that answers each block just inside the
// five-minute rules cannot hold a batch run for weeks. The default run has no
// deadline.
#pragma once

#include <cstdint>

#include "base/upgrade_phase.h"
#include "handshake/generation_rules.h"
#include "link/link.h"

namespace zr90 {

struct ImageSet;
struct UpgradeState;

inline constexpr uint64_t kDeadlineLineMargin = 4;       // times the bytes' time on the line
inline constexpr uint64_t kDeadlineBlockAllowanceMs = 50;  // the device's work per block
// Never shorter than one of the five-minute waits a batch run allows: the
// deadline bounds a phase, it does not tighten those.
inline constexpr uint64_t kDeadlineSlackMs = kBatchStallLimitMs;
inline constexpr uint64_t kBitsPerLineByte = 10;         // 8N1: start, eight data bits, stop

/// What one phase moves and waits for.
struct PhaseWork {
  uint64_t wireBytes = 0;        // both directions, every exchange of the phase
  uint64_t blocks = 0;           // 256-byte blocks
  uint64_t mandatedWaitsMs = 0;  // the erase allowance and the fixed pauses
};

/// margin x (wireBytes x 10 bits / baud) + blocks x allowance + waits + slack,
/// in milliseconds, the line time rounded up.
constexpr uint64_t PhaseDeadlineMs(const PhaseWork& work, uint32_t baud) {
  const uint64_t lineMs = (work.wireBytes * kBitsPerLineByte * 1000 + baud - 1) / baud;
  return kDeadlineLineMargin * lineMs + work.blocks * kDeadlineBlockAllowanceMs + work.mandatedWaitsMs +
         kDeadlineSlackMs;
}

/// The work of the phase of this image set
/// for a device of these rules.
PhaseWork WorkOfPhase(const ImageSet& images, UpgradePhase phase, const GenerationRules& rules);

/// Arms the deadline of the phase about to start, at the line's 115200
/// baud, for the device's generation (effective in a batch run only).
void ArmDeadlineOfPhase(UpgradeState& state, UpgradePhase phase);

}  // namespace zr90
