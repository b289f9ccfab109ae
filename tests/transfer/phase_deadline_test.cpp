// The deadline a batch run gives each transfer phase: the formula at its
// parts, and the figures it gives for the release the tool carries in both
// generations (the ones the documents quote).
#include <gtest/gtest.h>

#include "base/upgrade_phase.h"
#include "handshake/generation_rules.h"
#include "link/link.h"
#include "tests/rig/test_rig.h"
#include "transfer/phase_deadline.h"

namespace zr90 {
namespace {

TEST(PhaseDeadline, MarginTimesTheLineTimePlusBlocksWaitsAndSlack) {
  struct Case {
    const char* title;
    PhaseWork work;
    uint32_t baud;
    uint64_t deadlineMs;
  };
  const Case cases[] = {
      {"nothing to move: the slack", {0, 0, 0}, 115200, kDeadlineSlackMs},
      {"one second of line time, four with the margin", {11520, 0, 0}, 115200, 4000 + kDeadlineSlackMs},
      {"a part of a millisecond on the line counts as one", {1, 0, 0}, 115200, 4 + kDeadlineSlackMs},
      {"half the speed, twice the time", {11520, 0, 0}, 57600, 8000 + kDeadlineSlackMs},
      {"each block its allowance", {0, 100, 0}, 115200, 100 * kDeadlineBlockAllowanceMs + kDeadlineSlackMs},
      {"the mandated waits as they are", {0, 0, 84000}, 115200, 84000 + kDeadlineSlackMs},
  };
  for (const Case& c : cases) EXPECT_EQ(PhaseDeadlineMs(c.work, c.baud), c.deadlineMs) << c.title;
}

// The carried release: an image section of 5,801 blocks, an App of 1,624 and
// a BootLoader of 148.
TEST(PhaseDeadline, TheCarriedReleaseInBothGenerations) {
  sim::TestImageParams params;
  params.imageSectionLength = 1'485'056;
  params.appTransferSize = 415'744;
  params.bootTransferSize = 37'888;
  const std::unique_ptr<sim::TestImageSet> images = sim::MakeTestImageSet(params);
  struct Case {
    UpgradePhase phase;
    uint8_t generation;
    uint64_t wireBytes;
    uint64_t blocks;
    uint64_t deadlineS;  // rounded down
  };
  const Case cases[] = {
      {UpgradePhase::kSpi, 1, 2 + 4 * 12 + 27 + 1 + 5801 * 258 + 4, 5801, 1433},
      {UpgradePhase::kSpi, 2, 2 + 4 * 12 + 27 + 1 + 5801 * 260 + 4, 5801, 1197},
      {UpgradePhase::kApp, 1, 10 + 1624 * 260 + 4, 1624, 527},
      {UpgradePhase::kBoot, 1, 2 + 8 + 148 * 258 + 4, 148, 625},
      {UpgradePhase::kBoot, 2, 2 + 8 + 148 * 260 + 4 + 5, 148, 386},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "phase " << PhaseNumber(c.phase) << ", generation " << int{c.generation});
    const PhaseWork work = WorkOfPhase(images->set, c.phase, RulesFor(c.generation));
    EXPECT_EQ(work.wireBytes, c.wireBytes);
    EXPECT_EQ(work.blocks, c.blocks);
    EXPECT_EQ(PhaseDeadlineMs(work, 115200) / 1000, c.deadlineS);
  }
}

}  // namespace
}  // namespace zr90
