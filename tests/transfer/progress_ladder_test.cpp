// The printed progress: the whole ladder of "Updat..." lines of a full
// upgrade of the carried release in both generations, ladders of small runs
// whose single-precision order prints other numbers than double precision
// would, and single reporting points at those boundaries (found by a brute
// force search over block counts), including an exact half in the
// fractional line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "tests/rig/phase_fixture.h"
#include "tests/rig/release_files.h"
#include "transfer/progress.h"

namespace zr90 {
namespace {

using testing::Harness;
using testing::PhaseOutcome;

std::vector<std::string> ProgressLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Updat")) lines.push_back(line);
  }
  return lines;
}

/// The carried release, read back from its folder: section 0 empty, the
/// configuration block, section 2 without data, the image section, the App
/// and the BootLoader, with the manifest's versions.
struct CarriedRelease {
  CarriedRelease() {
    const std::string dir = ZR90_RELEASE_DIR;
    config = testing::ReadBytes(dir + "/config_block.bin");
    image = testing::ReadBytes(dir + "/image_section.bin");
    app = testing::ReadBytes(dir + "/app.bin");
    bootLoader = testing::ReadBytes(dir + "/bootloader.bin");
    const auto manifest = testing::ReadManifest(dir + "/manifest.txt");
    set.sections[0] = {{}, 0, kSectionFlashAddress[0], kSectionTransferMode[0]};
    set.sections[1] = {config, static_cast<int32_t>(config.size()), kSectionFlashAddress[1], kSectionTransferMode[1]};
    set.sections[2] = {{}, 0, kSectionFlashAddress[2], kSectionTransferMode[2]};
    set.sections[3] = {image, static_cast<int32_t>(image.size()), kSectionFlashAddress[3], kSectionTransferMode[3]};
    set.app = {app, static_cast<int32_t>(app.size()), manifest.at("app_version")};
    set.bootLoader = {bootLoader, static_cast<int32_t>(bootLoader.size()), manifest.at("bootloader_version")};
  }
  std::vector<uint8_t> config, image, app, bootLoader;
  ImageSet set;
};

class CarriedReleaseProgress : public ::testing::TestWithParam<int> {};

TEST_P(CarriedReleaseProgress, PrintsTheWholeLadderAndDeliversEveryByte) {
  const CarriedRelease release;
  ASSERT_EQ(release.set.sections[3].length, 1'485'056);
  ASSERT_EQ(release.set.app.transferSize, 415'744);
  ASSERT_EQ(release.set.bootLoader.transferSize, 37'888);
  ASSERT_EQ(release.set.app.version, 0x0304u);
  ASSERT_EQ(release.set.bootLoader.version, 0x0104u);

  sim::TestRigOptions options = testing::BothNeeded(GetParam());
  options.imageSet = &release.set;
  options.device.spiEraseUs = 1000;
  options.device.bootEraseUs = 1000;
  Harness h(options);
  const PhaseOutcome run = h.Run();
  ASSERT_FALSE(run.endlessWait) << run.log;
  EXPECT_EQ(run.exitCode, 0);

  // The image section reports every 36 blocks, the App after every block,
  // the BootLoader every 16 blocks: from 98.04 % on, no rise of more than
  // five is left for a fractional line.
  EXPECT_EQ(ProgressLines(run.log),
            (std::vector<std::string>{"Updated 0%", "Updated 6%", "Updated 12%", "Updated 18%", "Updated 24%",
                                      "Updated 30%", "Updated 36%", "Updated 42%", "Updated 48%", "Updated 54%",
                                      "Updated 60%", "Updated 66%", "Updated 72%", "Updated 78%", "Updated 84%",
                                      "Updated 90%", "Updated 96%"}));
  // The App's first line continues above the image section's last one.
  EXPECT_LT(run.log.find("Updated 72%"), run.log.find("Phase-2"));
  EXPECT_GT(run.log.find("Updated 78%"), run.log.find("Phase-2"));
  EXPECT_FLOAT_EQ(h.rig.state.progress.lastShownPercent, 96.0f);

  const sim::SessionRecord& session = h.rig.device.Session();
  EXPECT_EQ(session.sections[1].header, (std::vector<uint8_t>{0, 0, 0, 0x1B, 0, 0, 0x10, 0, 0}));
  EXPECT_EQ(session.sections[3].header, (std::vector<uint8_t>{0x00, 0x16, 0xA9, 0x00, 0x00, 0x01, 0x20, 0x00, 0x01}));
  EXPECT_EQ(session.appHeader, (std::vector<uint8_t>{0x3A, 0x07, 0xCE, 0x1B, 0xE1}));
  EXPECT_EQ(session.bootHeader, (std::vector<uint8_t>{0x00, 0x00, 0x94, 0x00, 0x00, 0x00, 0x21, 0x00}));
  EXPECT_EQ(session.sections[1].data, release.config);
  EXPECT_EQ(session.sections[3].data, release.image);
  EXPECT_EQ(session.app, release.app);
  EXPECT_EQ(session.bootLoader, release.bootLoader);
  EXPECT_EQ(session.outcome, sim::SessionOutcome::Completed);
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, CarriedReleaseProgress, ::testing::Values(1, 2));

// Small runs whose ladders differ from what double precision would print
// (double's ladder in the comment).
TEST(ProgressLadder, SinglePrecisionOrderDecidesTheLadder) {
  struct Case {
    int32_t imageBlocks, appBlocks, bootBlocks;
    std::vector<std::string> ladder;
    int32_t configLength = 27;
  };
  const Case cases[] = {
      // A configuration block long enough to reach its second reporting
      // point (position 9216 of the byte-wise section): 36 %, in the
      // byte-wise format; the image section's first point, 36 % again, is
      // no rise.
      {36, 16, 48,
       {"Updated 0%", "Updata 36%", "Updated 43%", "Updated 49%", "Updated 68%", "Updated 84%", "Updated 100%"},
       9217},
      // double: 0 36 42 48 68 84 100
      {36, 16, 48,
       {"Updated 0%", "Updated 36%", "Updated 43%", "Updated 49%", "Updated 68%", "Updated 84%", "Updated 100%"}},
      // double: 0 48 54 79 100
      {36, 7, 32, {"Updated 0%", "Updated 47%", "Updated 53%", "Updated 79%", "Updated 100%"}},
      // double: 0 51 57 64 70 77 100
      {36, 18, 16,
       {"Updated 0%", "Updated 51%", "Updated 57%", "Updated 64%", "Updated 71%", "Updated 77%", "Updated 100%"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appBlocks);
    sim::TestRigOptions options = testing::BothNeeded(2);
    options.images.imageSectionLength = c.imageBlocks * 256;
    options.images.appTransferSize = c.appBlocks * 256;
    options.images.bootTransferSize = c.bootBlocks * 256;
    options.images.configLength = c.configLength;
    Harness h(options);
    const PhaseOutcome run = h.Run();
    ASSERT_FALSE(run.endlessWait) << run.log;
    EXPECT_EQ(ProgressLines(run.log), c.ladder);
  }
}

// The BootLoader phase reports after the block it gave up on too, so a line
// can come just before the phase fails.
TEST(ProgressLadder, TheBootLoaderReportsAfterABlockItGaveUpOn) {
  sim::TestRigOptions options = testing::BothNeeded(2);
  options.device.software = {3, 5};  // the BootLoader alone: 160 blocks, ten lines
  options.images.bootTransferSize = 160 * 256;
  options.device.faults.missingSumByte[3] = sim::MissingSumByte{32, 2};
  Harness h(options);
  const PhaseOutcome run = h.Run();
  testing::ExpectPhaseFailure(h, run, 3);
  EXPECT_EQ(ProgressLines(run.log), (std::vector<std::string>{"Updated 0%", "Updated 10%", "Updated 20%"}));
  EXPECT_TRUE(run.log.ends_with("Updated 20%\n" + testing::PhaseErrorLine(3))) << run.log;

}

struct PointCase {
  const char* name;
  float total, base, lastShown;
  uint32_t done;
  ProgressFormat format;
  const char* printed;           // empty: nothing
  const char* doubleWouldPrint;  // the same point in double precision
  float lastShownAfter;
};

/// The same reporting point computed in double precision throughout.
std::string DoublePrinted(const PointCase& c) {
  const double p = (static_cast<double>(c.done) + c.base) / c.total * 100.0;
  char text[32] = "";
  if (c.format == ProgressFormat::kUpdatedFraction) {
    if (p - c.lastShown > 5.0) std::snprintf(text, sizeof text, "Updated %.0f%%\n", std::floor(p + 0.5));
  } else {
    const double whole = std::trunc(p);
    const char* format = c.format == ProgressFormat::kUpdataWhole ? "Updata %.0f%%\n" : "Updated %.0f%%\n";
    if (whole - c.lastShown > 5.0) std::snprintf(text, sizeof text, format, whole);
  }
  return text;
}

TEST(ProgressPoint, SinglePrecisionBoundaries) {
  const PointCase cases[] = {
      // 7/10 is 0.69999999 in single precision: 69.
      {"whole, 7 of 10 blocks", 2560, 0, 0, 1792, ProgressFormat::kUpdatedWhole, "Updated 69%\n", "Updated 70%\n", 69},
      {"whole with a base, 9 of 10", 2560, 1024, 0, 1280, ProgressFormat::kUpdatedWhole, "Updated 89%\n",
       "Updated 90%\n", 89},
      {"byte-wise format", 2560, 0, 0, 1792, ProgressFormat::kUpdataWhole, "Updata 69%\n", "Updata 70%\n", 69},
      // 13/25 gives 51, only five above 46.
      {"whole, rise of exactly five", 6400, 0, 46, 3328, ProgressFormat::kUpdatedWhole, "", "Updated 52%\n", 46},
      // 336/640 blocks: 52.499996 rounds down.
      {"fraction just below a half", 163840, 0, 0, 86016, ProgressFormat::kUpdatedFraction, "Updated 52%\n",
       "Updated 53%\n", 52.499996f},
      // 368/640 blocks: exactly 57.5 in single precision, rounded away from zero.
      {"fraction at an exact half", 163840, 0, 0, 94208, ProgressFormat::kUpdatedFraction, "Updated 58%\n",
       "Updated 57%\n", 57.5f},
      // Round-half-to-even would print 62 and 12.
      {"exact half 62.5", 32768, 0, 0, 20480, ProgressFormat::kUpdatedFraction, "Updated 63%\n", "Updated 63%\n",
       62.5f},
      {"exact half 12.5", 32768, 0, 0, 4096, ProgressFormat::kUpdatedFraction, "Updated 13%\n", "Updated 13%\n", 12.5f},
      {"fraction, rise of exactly five", 40960, 0, 5, 4096, ProgressFormat::kUpdatedFraction, "", "", 5},
      {"fraction, rise just above five", 40960, 0, 4.999f, 4096, ProgressFormat::kUpdatedFraction, "Updated 10%\n",
       "Updated 10%\n", 10},
  };
  for (const PointCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::TestRig rig;
    rig.state.progress.progressTotal = c.total;
    rig.state.progress.progressBase = c.base;
    rig.state.progress.lastShownPercent = c.lastShown;
    rig.state.progress.progressStep = 5.0f;
    ReportProgress(rig.state, c.done, c.format);
    EXPECT_EQ(rig.console.Output(), c.printed);
    EXPECT_EQ(rig.state.progress.lastShownPercent, c.lastShownAfter);
    EXPECT_EQ(DoublePrinted(c), c.doubleWouldPrint);
  }
}

}  // namespace
}  // namespace zr90
