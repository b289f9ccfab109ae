// The one progress percentage over all chosen phases. A line is printed only
// when the percentage has risen by more than progressStep since the last one.
#pragma once

#include <cstdint>

namespace zr90 {

struct UpgradeState;
struct ProgressState;

/// The three progress line formats; the percent sign after the number is a
/// plain '%' in the printed text.
enum class ProgressFormat {
  kUpdatedWhole,     // "Updated %d%\n"  (Phase-1 blocks, Phase-2)
  kUpdataWhole,      // "Updata %d%\n"   (Phase-1 byte-wise sections)
  kUpdatedFraction,  // "Updated %0.0f%\n" (Phase-3)
};

void ComputeProgressTotal(UpgradeState& state);

/// The percentage as a progress line shows it, given to the run's hooks and
/// to the console (the page's bar).
void ShowPercent(UpgradeState& state, int percent);

/// done: bytes done in the current unit (see each phase).
void ReportProgress(UpgradeState& state, uint32_t done, ProgressFormat format);

/// The whole-number percentage of the App order (also used by Phase-1):
/// y = (x + base) / total in single precision, then y × 100 taken exactly
/// and cut toward zero.
int WholePercent(const ProgressState& progress, uint32_t done);

/// The fractional percentage of the BootLoader order: every step rounded to
/// single precision.
float FractionPercent(const ProgressState& progress, uint32_t done);

}  // namespace zr90
