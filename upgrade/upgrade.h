// RunUpgrade: one upgrade from the run log's opening to the final key press,
// the only place that knows the order of a run.
#pragma once

#include <cstdint>

namespace zr90 {

struct UpgradeState;
struct ImageSet;

/// Runs one upgrade; returns 0 at the final key press. Paths that end in an
/// endless wait do not return. A batch run skips the key press and returns
/// its ending's status (base/run_endings.h); where it would wait without end
/// the process exits. A batch run whose --log cannot be created returns
/// kUsageErrorStatus at once.
int RunUpgrade(UpgradeState& state);

/// The run's opening before anything is printed: the run log, the language
/// of the carried ConfigBlock and its messages, normal output, the time
/// limits armed.
void PrepareRun(UpgradeState& state);

/// Waits (BootLoader transferSize / 466 + 5) seconds while the device writes
/// its BootLoader.
void WaitForDeviceUpdate(UpgradeState& state);

/// Language from byte 9 of the carried ConfigBlock: 2 is Chinese.
uint8_t LanguageFromConfigBlock(const ImageSet& images);

}  // namespace zr90
