// The progress meter: totals of the chosen phases, the strict step, the
// three formats, single-precision boundary cases pinned against what a wider
// computation would print, and the ladders of whole runs on the simulated
// device.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/upgrade_state.h"
#include "tests/rig/link_fakes.h"
#include "tests/rig/run_fixture.h"
#include "transfer/progress.h"

namespace zr90 {
namespace {

using ProgressFormat::kUpdatedFraction;
using ProgressFormat::kUpdatedWhole;
using ProgressFormat::kUpdataWhole;

// A meter with the driver's step of 5 and nothing printed yet.
class Meter {
 public:
  Meter(float total, float base = 0.0f, float lastShown = 0.0f) {
    state.platform.console = &console;
    state.output.OutputMode = kOutputNormal;
    state.progress.progressTotal = total;
    state.progress.progressBase = base;
    state.progress.lastShownPercent = lastShown;
    state.progress.progressStep = 5.0f;
  }
  std::string Report(uint32_t done, ProgressFormat format) {
    console.ClearOutput();
    ReportProgress(state, done, format);
    return console.Output();
  }

  sim::ScriptedConsole console;
  UpgradeState state;
};

struct TotalCase {
  const char* title;
  bool software, bootLoader;
  int32_t spi, app, boot;
  float total;
};

TEST(ProgressTotal, SumsTheChosenPhasesInSinglePrecision) {
  const TotalCase cases[] = {
      {"all three", true, true, 92160, 40960, 40960, 174080.0f},
      {"software only", true, false, 92160, 40960, 40960, 133120.0f},
      {"BootLoader only", false, true, 92160, 40960, 40960, 40960.0f},
      {"nothing", false, false, 92160, 40960, 40960, 0.0f},
      // Each addition is stored in single precision: 2^24 + 1 + 1 stays 2^24
      // (a wider sum would give 16777218).
      {"additions rounded one by one", true, true, 16777216, 1, 1, 16777216.0f},
  };
  for (const TotalCase& c : cases) {
    ImageSet images;
    images.sections[kImageSectionIndex].length = c.spi;
    images.app.transferSize = c.app;
    images.bootLoader.transferSize = c.boot;
    UpgradeState state;
    state.images = &images;
    state.decision.softwareUpdateNeeded = c.software;
    state.decision.bootLoaderUpdateNeeded = c.bootLoader;
    state.progress.progressTotal = 123.0f;  // left from nothing
    ComputeProgressTotal(state);
    EXPECT_EQ(state.progress.progressTotal, c.total) << c.title;
  }
}

struct LineCase {
  const char* title;
  float total, base, lastShown;
  uint32_t done;
  ProgressFormat format;
  const char* line;  // "" when nothing is printed
  float lastAfter;
};

TEST(ReportProgress, FormatsAndTheStrictStep) {
  const LineCase cases[] = {
      {"whole numbers are cut toward zero", 1000, 0, 0, 379, kUpdatedWhole, "Updated 37%\n", 37.0f},
      {"the byte-wise sections' own format", 1000, 0, 0, 379, kUpdataWhole, "Updata 37%\n", 37.0f},
      {"offset 0 of a byte-wise section gives 0 and prints nothing", 1000, 0, 0, 0, kUpdataWhole, "", 0.0f},
      {"a rise of exactly 5 prints nothing", 4, 0, 20, 1, kUpdatedWhole, "", 20.0f},
      {"a rise of 6 prints", 4, 0, 19, 1, kUpdatedWhole, "Updated 25%\n", 25.0f},
      {"a fractional rise of exactly 5 prints nothing", 4, 0, 20, 1, kUpdatedFraction, "", 20.0f},
      {"a fractional rise just over 5 prints", 4, 0, 19.99f, 1, kUpdatedFraction, "Updated 25%\n", 25.0f},
      {"done is counted above the base", 174080, 133120, 71, 4096, kUpdatedFraction, "Updated 79%\n",
       78.8235321f},
      // 12.5 is exact in every precision; the C library would print 12.
      {"an exact half rounds away from zero and the fraction is kept", 8, 0, 0, 1, kUpdatedFraction,
       "Updated 13%\n", 12.5f},
      {"a fraction below the half rounds down", 8 * 4096, 0, 0, 3 * 4096 + 200, kUpdatedFraction,
       "Updated 38%\n", 38.1103516f},
  };
  for (const LineCase& c : cases) {
    Meter meter(c.total, c.base, c.lastShown);
    EXPECT_EQ(meter.Report(c.done, c.format), c.line) << c.title;
    EXPECT_EQ(meter.state.progress.lastShownPercent, c.lastAfter) << c.title;
  }
}

// Found by brute force over done / total: the stated single-precision order
// prints a different number (or decides the step differently) than the same
// sum done in double precision. Totals are scaled by powers of two, which
// changes no rounding, to look like real image sizes.
TEST(ReportProgress, SinglePrecisionBoundariesArePinned) {
  const LineCase cases[] = {
      // 13/20 is 0.64999998 in single precision: 64 (double: 65).
      {"whole: 0.65 cuts to 64", 20 * 4096, 0, 58, 13 * 4096, kUpdatedWhole, "Updated 64%\n", 64.0f},
      {"whole: 0.65 with a base cuts to 64", 174080, 92160, 58, 82 * 256, kUpdatedWhole, "Updated 64%\n",
       64.0f},
      // 6/100 gives 5 in single precision, so nothing (double: 6, printed).
      {"whole: 0.06 cuts to 5 and does not print", 100 * 256, 0, 0, 6 * 256, kUpdatedWhole, "", 0.0f},
      // 29/200 is exactly 14.5 in single precision (double: 14.4999999...).
      {"fraction: 14.5 prints 15", 200 * 4096, 0, 0, 29 * 4096, kUpdatedFraction, "Updated 15%\n", 14.5f},
      // 53/200 is 26.4999981 in single precision (double: exactly 26.5, 27).
      {"fraction: 26.4999981 prints 26", 200 * 4096, 0, 0, 53 * 4096, kUpdatedFraction, "Updated 26%\n",
       26.4999981f},
      // 3/20 is 15.000001 in single precision, a rise of more than 5 (double:
      // exactly 15, nothing).
      {"fraction: 15.000001 after 10 prints", 20 * 4096, 0, 10, 3 * 4096, kUpdatedFraction, "Updated 15%\n",
       15.000001f},
      // 11/20 is exactly 55 in single precision, a rise of 5 (double:
      // 55.000000000000007, printed).
      {"fraction: 55 after 50 does not print", 20 * 4096, 0, 50, 11 * 4096, kUpdatedFraction, "", 50.0f},
  };
  for (const LineCase& c : cases) {
    Meter meter(c.total, c.base, c.lastShown);
    EXPECT_EQ(meter.Report(c.done, c.format), c.line) << c.title;
    EXPECT_EQ(meter.state.progress.lastShownPercent, c.lastAfter) << c.title;
  }
}

std::string Ladder(Meter& meter, uint32_t unit, uint32_t points, ProgressFormat format) {
  std::string lines;
  for (uint32_t k = 1; k <= points; ++k) lines += meter.Report(k * unit, format);
  return lines;
}

TEST(ReportProgress, WholePercentLadderIsAtLeastSixApartAndMayStopBelow100) {
  // 128 blocks: every quotient is exact, so the ladder is the rule alone.
  Meter meter(128 * 256);
  EXPECT_EQ(Ladder(meter, 256, 128, kUpdatedWhole),
            "Updated 6%\nUpdated 12%\nUpdated 18%\nUpdated 24%\nUpdated 30%\nUpdated 36%\nUpdated 42%\n"
            "Updated 48%\nUpdated 54%\nUpdated 60%\nUpdated 66%\nUpdated 72%\nUpdated 78%\nUpdated 84%\n"
            "Updated 90%\nUpdated 96%\n");
}

TEST(ReportProgress, BootLoaderOnlyOf40960BytesPrintsTenLines) {
  ImageSet images;
  images.bootLoader.transferSize = 40960;
  Meter meter(0.0f);
  meter.state.images = &images;
  meter.state.decision.bootLoaderUpdateNeeded = true;
  ComputeProgressTotal(meter.state);
  EXPECT_EQ(Ladder(meter, 4096, 10, kUpdatedFraction),
            "Updated 10%\nUpdated 20%\nUpdated 30%\nUpdated 40%\nUpdated 50%\nUpdated 60%\nUpdated 70%\n"
            "Updated 80%\nUpdated 90%\nUpdated 100%\n");
}

// The progress lines and phase headings of a log, in order.
std::vector<std::string> ProgressLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Updated ") || line.starts_with("Updata ") || line.starts_with("Phase-")) {
      lines.push_back(line);
    }
  }
  return lines;
}

class ProgressRun : public ::testing::TestWithParam<uint8_t> {
 protected:
  /// A device of the test's generation at this software version, its
  /// BootLoader older than the one carried.
  sim::TestRigOptions Device(sim::Version software) const {
    return testing::DeviceWith(software, {1, static_cast<uint8_t>(GetParam() == 1 ? 2 : 3)});
  }
  /// The whole run, answered y and then k.
  static testing::RunOutcome Run(const sim::TestRigOptions& options) {
    sim::TestRig rig(options);
    rig.console.QueueKeys("yk");
    return testing::RunWholeUpgrade(rig);
  }
};

TEST_P(ProgressRun, OnePercentageAcrossAllThreePhases) {
  // SPI 92160 bytes (reported every 9216), App 40960, BootLoader 40960: the
  // percentage continues across phases. In Phase-2 the block that reaches
  // 0.65 exactly still shows 64 (single precision), so 65 comes one block
  // later.
  sim::TestRigOptions options = Device({3, 3});
  options.images.imageSectionLength = 92160;
  options.images.appTransferSize = 40960;
  options.images.bootTransferSize = 40960;
  const testing::RunOutcome run = Run(options);
  ASSERT_FALSE(run.endlessWait) << run.console;
  EXPECT_EQ(ProgressLines(run.log),
            (std::vector<std::string>{"Phase-1", "Updated 0%", "Updated 10%", "Updated 21%", "Updated 31%",
                                      "Updated 37%", "Updated 47%", "Phase-2", "Updated 53%", "Updated 59%",
                                      "Updated 65%", "Updated 71%", "Phase-3", "Updated 79%", "Updated 86%",
                                      "Updated 93%", "Updated 100%"}));
  EXPECT_EQ(ProgressLines(run.console), ProgressLines(run.log));
}

TEST_P(ProgressRun, BootLoaderOnlyRunPrintsTenLinesFrom10To100) {
  sim::TestRigOptions options = Device({3, 5});
  options.images.bootTransferSize = 40960;
  const testing::RunOutcome run = Run(options);
  ASSERT_FALSE(run.endlessWait) << run.console;
  EXPECT_EQ(ProgressLines(run.log),
            (std::vector<std::string>{"Phase-1", "Updated 0%", "Phase-3", "Updated 10%", "Updated 20%",
                                      "Updated 30%", "Updated 40%", "Updated 50%", "Updated 60%", "Updated 70%",
                                      "Updated 80%", "Updated 90%", "Updated 100%"}));
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, ProgressRun, ::testing::Values(1, 2));

}  // namespace
}  // namespace zr90
