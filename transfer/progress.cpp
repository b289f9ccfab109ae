// Progress: totals of the chosen phases and the reporting rule. An exact half
// in the fractional line is rounded away from zero (12.5 prints 13) on every
// platform, rather than left to the C library's rounding of "%0.0f".
#include "transfer/progress.h"

#include <cmath>

#include "base/single_precision.h"
#include "base/upgrade_state.h"
#include "images/image_set.h"
#include "base/console.h"
#include "ui/output.h"

namespace zr90 {

// Adds the image section's length and the App transferSize when a software update is chosen, and
// the BootLoader transferSize when a BootLoader update is chosen, rounding to single precision
// after each addition; with neither chosen the total stays 0 and ReportProgress prints nothing.
void ComputeProgressTotal(UpgradeState& state) {
  const ImageSet& images = *state.images;
  float& total = state.progress.progressTotal;
  total = 0.0f;
  if (state.decision.softwareUpdateNeeded) {
    total = StoreSingle(total + static_cast<float>(images.sections[kImageSectionIndex].length));
    total = StoreSingle(total + static_cast<float>(images.app.transferSize));
  }
  if (state.decision.bootLoaderUpdateNeeded) {
    total = StoreSingle(total + static_cast<float>(images.bootLoader.transferSize));
  }
}

// For example, with base 0, total 1000 and done 125, y is 0.125, y × 100 is 12.5, and the result
// is cut to 12.
int WholePercent(const ProgressState& progress, uint32_t done) {
  // Above 2^24, done itself loses its low bits in this step.
  const float x = StoreSingle(static_cast<double>(done));
  const float sum = StoreSingle(static_cast<double>(x) + progress.progressBase);
  const float y = StoreSingle(static_cast<double>(sum) / progress.progressTotal);
  // y has 24 significant bits, 100 has 7: the double product is exact.
  return static_cast<int>(static_cast<double>(y) * 100.0);
}

float FractionPercent(const ProgressState& progress, uint32_t done) {
  float x = StoreSingle(static_cast<double>(done));
  x = StoreSingle(static_cast<double>(x) + progress.progressBase);
  x = StoreSingle(static_cast<double>(x) / progress.progressTotal);
  x = StoreSingle(static_cast<double>(x) * 100.0f);
  return x;
}

void ShowPercent(UpgradeState& state, int percent) {
  state.options.hooks.ProgressShown(state, percent);
  state.platform.console->ShowProgress(percent);
}

void ReportProgress(UpgradeState& state, uint32_t done, ProgressFormat format) {
  ProgressState& progress = state.progress;
  // Written as a negated comparison, so a NaN total is turned away as well as a zero one.
  if (!(progress.progressTotal > 0.0f)) return;
  if (format == ProgressFormat::kUpdatedFraction) {
    const float percent = FractionPercent(progress, done);
    // A line appears only when the rise beats the step; with step 1, last 12 and a new 13.0, the
    // rise is exactly 1 and nothing is printed.
    if (!(StoreSingle(static_cast<double>(percent) - progress.lastShownPercent) > progress.progressStep)) return;
    PrintMessageFormatted(state, "Updated %0.0f%%\n", std::round(static_cast<double>(percent)));
    progress.lastShownPercent = percent;
    // The hooks and the console get the same rounded number the line printed.
    ShowPercent(state, static_cast<int>(std::round(static_cast<double>(percent))));
    return;
  }
  // The whole formats test the truncated integer, so lastShownPercent holds a whole number after
  // them.
  const int percent = WholePercent(progress, done);
  const float shown = static_cast<float>(percent);
  if (!(StoreSingle(static_cast<double>(shown) - progress.lastShownPercent) > progress.progressStep)) return;
  if (format == ProgressFormat::kUpdataWhole) {
    PrintMessageFormatted(state, "Updata %d%%\n", percent);
  } else {
    PrintMessageFormatted(state, "Updated %d%%\n", percent);
  }
  progress.lastShownPercent = shown;
  ShowPercent(state, percent);
}

}  // namespace zr90
