// A device out of step, on the virtual clock: a generation-1 unit that drops
// its session over a byte doubled on the way to it answers the next BYTE_OK
// with its hello reply. The run fails its phase with the phase's error line
// and the out-of-step line (both languages), in the phase or at the run's
// very end, with the default run's endless wait, status 1 in a batch run,
// and the record's reason. Runs that stay in step never trip the rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "tests/rig/phase_fixture.h"
#include "ui/big5_literal.h"
#include "ui/catalogue.h"

namespace zr90 {
namespace {

using testing::Ended;
using testing::Harness;
using testing::RunRecorded;

// Tool bytes before the BootLoader's first block in a run of all three
// phases: both earlier phases, the marker, the erase and the length and
// address words.
size_t FirstBootBlockIndex(const ImageSet& images) {
  return testing::kHandshakeToolBytes + testing::SpiPhaseToolBytes(images) + testing::AppPhaseToolBytes(images) +
         1 + 1 + 8;
}

constexpr size_t kBlockBytes = 256;
constexpr size_t kGeneration1BootBlockToolBytes = kBlockBytes + 1;  // the block and its verdict
constexpr size_t kDoubledAt = 100;  // the byte of the block doubled on the way

// The doubled byte made equal to the block's last one: the device's sum of
// the block it took (the last byte left over) is then still right, the
// tool sends BYTE_OK, and the device, which took the left-over byte for a
// verdict it could not place and dropped its session, answers that 0xAA
// with its hello reply.
void DoubleAByteOfBootBlock(Harness& h, sim::TestImageSet& images, size_t block) {
  std::vector<uint8_t>& boot = images.bootLoader;
  const size_t first = block * kBlockBytes;
  boot[first + kDoubledAt] = boot[first + kBlockBytes - 1];
  const uint8_t leftOver = testing::Scramble(boot[first + kBlockBytes - 1], sim::DeriveKey(testing::kFixedChallenge));
  ASSERT_TRUE(leftOver != BYTE_OK && leftOver != BYTE_FAIL && leftOver != BYTE_ABORT)
      << "the left-over byte must be one the device cannot take for a verdict";
  const size_t index = FirstBootBlockIndex(images.set) + block * kGeneration1BootBlockToolBytes + kDoubledAt;
  h.rig.deviceLink->faults.push_back({sim::LinkDirection::ToDevice, index, sim::LinkFaultKind::Duplicate, std::nullopt});
}

template <Utf8Text S>
std::string Big5() {
  return std::string(kBig5<S>.view());
}

const std::string kEnglishEnding =
    testing::PhaseErrorLine(3) +
    "The ZR90 answered out of step: the upgrade did not finish. Reboot ZR90 and upgrade again.\n";

std::string ChineseEnding(const UpgradeState& state) {
  return std::string(state.output.messages->updateFailed) + ",Updata3 Error\n" +
         Big5<u8"ZR90回應不同步: 升級未完成. 請重開ZR90並重新執行升級.\n">();
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct OutOfStepCase {
  const char* name;
  size_t block;       // of the BootLoader's two: 1, the last, is found only at the run's end
  bool chinese;
  bool batch;
};

TEST(OutOfStep, ADeviceThatDroppedItsSessionFailsThePhase) {
  const OutOfStepCase cases[] = {
      {"in the phase", 0, false, false},
      {"in the phase, batch", 0, false, true},
      {"in the phase, Chinese", 0, true, true},
      {"at the run's end", 1, false, false},
      {"at the run's end, Chinese, batch", 1, true, true},
  };
  for (const OutOfStepCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::TestRigOptions options = testing::BothNeeded(1);
    options.images.languageByte = c.chinese ? 2 : 0;
    Harness h(options);
    DoubleAByteOfBootBlock(h, *h.rig.ownedImages, c.block);
    const Ended run = RunRecorded(h, c.batch);

    EXPECT_EQ(run.endlessWait, !c.batch);
    EXPECT_EQ(run.exited, c.batch);
    if (c.batch) {
      EXPECT_EQ(run.status, 1);
    }
    const std::string ending = c.chinese ? ChineseEnding(h.rig.state) : kEnglishEnding;
    EXPECT_TRUE(run.log.ends_with(ending)) << run.log;
    EXPECT_EQ(testing::Count(run.log, "Updata3 Error"), 1u);
    EXPECT_TRUE(Has(run.record, "\"outcome\":\"phase_failed\",\"failure_reason\":\"out_of_step\",\"error_codes\":[]"))
        << run.record;

    // The device did drop out and answer a probe; it heard BYTE_FAIL last.
    const std::vector<std::string>& events = h.rig.device.Events();
    EXPECT_NE(std::find(events.begin(), events.end(), "probe answered"), events.end());
    const std::vector<uint8_t> tool = h.ToolBytes();
    ASSERT_GE(tool.size(), 2u);
    EXPECT_EQ(tool.back(), BYTE_FAIL);
    if (c.block == 1) {
      // Found after the phase closed and the device's update wait: its
      // BYTE_DONE went out, then BYTE_FAIL.
      EXPECT_EQ(tool[tool.size() - 2], BYTE_DONE);
      const LanguageTexts& texts = TextsFor(h.rig.state.output.Language);
      EXPECT_TRUE(run.log.ends_with(std::string(texts.closingText2) + ending)) << run.log;
      // The phase the error line names is the one the record gives as failed.
      EXPECT_TRUE(Has(run.record, "\"name\":\"bootloader\",\"result\":\"failed\"")) << run.record;
    } else {
      // Found as the second block's sum was read: the first block with its
      // verdict (and the doubled byte), the second block, then no verdict
      // and no rejection, only BYTE_FAIL and the phase's lines.
      EXPECT_EQ(tool.size() - FirstBootBlockIndex(h.rig.Images()), kBlockBytes + 1 + 1 + kBlockBytes + 1);
      EXPECT_TRUE(run.log.ends_with("Phase-3\n" + ending)) << run.log;
    }
  }
}

// A stray byte read as a block's sum is no rejection: the phase fails with
// its own line and the out-of-step line only, no ErrorCode line, no resend
// counted and no verdict sent. The byte is put on the line just before the
// device's sum of the phase's first block.
TEST(OutOfStep, AStrayByteReadAsABlockSumIsNoRejection) {
  struct Case {
    const char* name;
    int generation;
    int phase;
  };
  const Case cases[] = {
      {"SPI, generation 1", 1, 1}, {"SPI, generation 2", 2, 1}, {"App, generation 1", 1, 2},
      {"App, generation 2", 2, 2}, {"BootLoader, generation 1", 1, 3}, {"BootLoader, generation 2", 2, 3},
  };
  const auto images = sim::MakeTestImageSet({});
  const ImageSet& set = images->set;
  const size_t spiFirstBlock = testing::kHandshakeToolBytes + 2 + 11 + 11 + 27 + 11 + 11;
  const size_t appFirstBlock = testing::kHandshakeToolBytes + testing::SpiPhaseToolBytes(set) + 1 + 5;
  const std::array<size_t, 4> firstBlock{0, spiFirstBlock, appFirstBlock, FirstBootBlockIndex(set)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::TestRigOptions options = testing::BothNeeded(c.generation);
    options.imageSet = &set;
    Harness reference(options);
    ASSERT_EQ(RunRecorded(reference, true).status, 0);
    const size_t sumAt = reference.DeviceByteIndexAfterToolByte(firstBlock[c.phase] + kBlockBytes - 1);
    Harness h(options);
    h.rig.deviceLink->faults.push_back({sim::LinkDirection::ToTool, sumAt, sim::LinkFaultKind::Insert, 0x55});
    const Ended run = RunRecorded(h, true);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.log.ends_with(testing::PhaseErrorLine(c.phase) +
                                  "The ZR90 answered out of step: the upgrade did not finish. Reboot ZR90 and "
                                  "upgrade again.\n"))
        << run.log;
    EXPECT_FALSE(Has(run.log, "ErrorCode_")) << run.log;
    EXPECT_TRUE(Has(run.record, "\"failure_reason\":\"out_of_step\",\"error_codes\":[]")) << run.record;
    EXPECT_FALSE(Has(run.record, "\"blocks_resent\":1")) << run.record;
    EXPECT_EQ(testing::Count(run.log, "Error !!"), 1u);
    // No verdict on the block: BYTE_FAIL is the last byte, right after it.
    const std::vector<uint8_t> tool = h.ToolBytes();
    EXPECT_EQ(tool.size(), firstBlock[c.phase] + kBlockBytes + 1);
    EXPECT_EQ(tool.back(), BYTE_FAIL);
  }
}

// Runs in step, and one whose doubled byte the search takes in its stride,
// complete without the out-of-step line or reason. A byte doubled towards
// the PC once the phases have begun cannot be told from a device answering
// out of turn: the phase fails, and the device is told so.
TEST(OutOfStep, OnlyAByteNoReadAskedForTripsTheRule) {
  struct Case {
    const char* name;
    int generation;
    std::optional<size_t> doubledToPc;  // the device's byte index
    int status;
  };
  const Case cases[] = {
      {"no fault, generation 1", 1, std::nullopt, 0},
      {"no fault, generation 2", 2, std::nullopt, 0},
      {"the search's hello reply doubled", 1, 0, 0},
      {"the erase echo doubled, generation 1", 1, 51, 1},
      {"the erase echo doubled, generation 2", 2, 51, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(testing::BothNeeded(c.generation));
    if (c.doubledToPc) {
      h.rig.deviceLink->faults.push_back(
          {sim::LinkDirection::ToTool, *c.doubledToPc, sim::LinkFaultKind::Duplicate, std::nullopt});
    }
    const Ended run = RunRecorded(h, true);
    EXPECT_EQ(run.status, c.status) << run.log;
    const bool tripped = c.status != 0;
    EXPECT_EQ(Has(run.log, "answered out of step"), tripped) << run.log;
    EXPECT_EQ(Has(run.record, "\"failure_reason\":\"out_of_step\""), tripped) << run.record;
    if (tripped) continue;
    EXPECT_TRUE(Has(run.record, "\"outcome\":\"complete\",\"failure_reason\":null")) << run.record;
    EXPECT_EQ(h.rig.device.Session().outcome, sim::SessionOutcome::Completed);
  }
}

}  // namespace
}  // namespace zr90
