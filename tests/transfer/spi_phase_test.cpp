// Phase-1 against the simulated ZR90, in both generations: the exact bytes of
// every section header and section, the pauses between the header fields,
// the engineering substitute for section 0, the block exchange with its sums,
// confirmations and rejection budget, and every row of the failure table with
// the messages and the driver's ending.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "tests/rig/phase_fixture.h"
#include "transfer/spi_phase.h"

namespace zr90 {
namespace {

using sim::LinkDirection;
using sim::LinkFault;
using sim::LinkFaultKind;
using testing::Harness;
using testing::PhaseOutcome;

/// What the tool puts on the line from PHASE_SPI on. rejections[b] attempts
/// of block b are answered with BYTE_FAIL before one is accepted; a phase that
/// gives up at block b sends its last attempt and nothing after it.
struct SpiPlan {
  std::vector<uint8_t> section0;  // the data sent as section 0
  std::vector<int> rejections;
  std::optional<size_t> givesUpAt;
};

struct SpiStream {
  std::vector<uint8_t> bytes;
  std::vector<size_t> verdictAt;  // index of the BYTE_OK of each accepted block
};

SpiStream ExpectedSpiBytes(const ImageSet& images, const SpiPlan& plan) {
  SpiStream s;
  s.bytes = {PHASE_SPI, SPI_ERASE};
  const std::array<std::vector<uint8_t>, 4> data{
      plan.section0, testing::Bytes(images.sections[1].data), {}, testing::Bytes(images.sections[3].data)};
  for (size_t i = 0; i < 4; ++i) {
    s.bytes.push_back(SECTION_START);
    s.bytes.push_back(BYTE_OK);
    testing::AppendWord(s.bytes, static_cast<uint32_t>(data[i].size()));
    testing::AppendWord(s.bytes, kSectionFlashAddress[i]);
    s.bytes.push_back(kSectionTransferMode[i]);
    if (i < 3) {
      testing::Append(s.bytes, data[i]);
      continue;
    }
    for (size_t b = 0; b < data[3].size() / 256; ++b) {
      testing::AppendAttempts(s.bytes, testing::Block(data[3], b), plan.rejections, b);
      if (plan.givesUpAt == b) return s;
      s.verdictAt.push_back(s.bytes.size());
      s.bytes.push_back(BYTE_OK);
    }
  }
  s.bytes.push_back(SECTIONS_END);
  s.bytes.push_back(BYTE_OK);
  s.bytes.push_back(BYTE_DONE);  // the driver's closing byte
  return s;
}

std::vector<uint8_t> StoredSection0(const ImageSet& images) { return testing::Bytes(images.sections[0].data); }

uint32_t BlockSum(const Harness& h, size_t block) {
  return testing::Sum(testing::Block(h.rig.Images().sections[3].data, block));
}

class SpiPhase : public ::testing::TestWithParam<int> {};

TEST_P(SpiPhase, SendsEveryHeaderAndByteExactlyWithThePausesBetweenFields) {
  const int generation = GetParam();
  sim::TestRigOptions options = testing::BothNeeded(generation);
  options.images.section0Length = 0;
  options.images.imageSectionLength = 5 * 256;
  Harness h(options);
  const PhaseOutcome run = h.Run();
  ASSERT_FALSE(run.endlessWait) << run.log;

  const ImageSet& images = h.rig.Images();
  const SpiStream expected = ExpectedSpiBytes(images, {StoredSection0(images), {}, {}});
  const std::vector<uint8_t> tool = h.PhaseToolBytes();
  ASSERT_GE(tool.size(), expected.bytes.size());
  EXPECT_EQ(std::vector<uint8_t>(tool.begin(), tool.begin() + static_cast<std::ptrdiff_t>(expected.bytes.size())),
            expected.bytes);

  const sim::SessionRecord& session = h.rig.device.Session();
  EXPECT_EQ(session.sections[0].header, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(session.sections[0].data.empty());
  EXPECT_EQ(session.sections[1].header, (std::vector<uint8_t>{0, 0, 0, 0x1B, 0, 0, 0x10, 0, 0}));
  EXPECT_EQ(session.sections[2].header, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0x20, 0, 0}));
  EXPECT_EQ(session.sections[3].header, (std::vector<uint8_t>{0, 0, 0x05, 0, 0, 0x01, 0x20, 0, 1}));
  EXPECT_EQ(session.sections[3].data, testing::Bytes(images.sections[3].data));

  // What the tool read: the erase echo, four section echoes, per block the
  // sum (two bytes and a confirmation in generation 2), the close echo.
  std::vector<uint8_t> device{SPI_ERASE, SECTION_START, SECTION_START, SECTION_START, SECTION_START};
  for (size_t b = 0; b < 5; ++b) {
    testing::AppendBlockSumAnswer(device, BlockSum(h, b), generation);
  }
  device.push_back(SECTIONS_END);
  const std::vector<uint8_t> read = h.DeviceBytes();
  const size_t first = h.DeviceByteIndexAfterToolByte(testing::kHandshakeToolBytes);
  ASSERT_GE(read.size(), first + device.size());
  EXPECT_EQ(std::vector<uint8_t>(read.begin() + static_cast<std::ptrdiff_t>(first),
                                 read.begin() + static_cast<std::ptrdiff_t>(first + device.size())),
            device);

  // Section 1's header: length, 1 s, address, 1 s + 3 s, mode, 1 s, data.
  const size_t header = testing::kHandshakeToolBytes + 2 + 11 + 2;
  const auto gapMs = [&](size_t from) { return (h.ToolByteTimeUs(from + 1) - h.ToolByteTimeUs(from)) / 1000; };
  EXPECT_EQ(gapMs(header + 3), 1001u);
  EXPECT_EQ(gapMs(header + 7), 4002u);
  EXPECT_EQ(gapMs(header + 8), 1001u);
  EXPECT_EQ(gapMs(header + 9), 0u);  // the data bytes follow one another at once

  EXPECT_EQ(run.log.find("ErrorCode"), std::string::npos) << run.log;
  EXPECT_TRUE(h.rig.state.link.timeLimitArmed);
}

TEST_P(SpiPhase, EngineeringModeSendsTheSubstituteOnceForSectionZero) {
  struct Case {
    int32_t storedLength;
    std::vector<uint8_t> header;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 1, 0, 0, 0, 0, 0}, {0x01}},
      {3, {0, 0, 0, 4, 0, 0, 0, 0, 0}, {0x01, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storedLength);
    sim::TestRigOptions options = testing::BothNeeded(GetParam());
    options.images.section0Length = c.storedLength;
    Harness h(options);
    ASSERT_TRUE(testing::SwitchEngineeringModeOn(h.rig));
    const PhaseOutcome run = h.Run();
    ASSERT_FALSE(run.endlessWait) << run.log;
    const sim::SessionRecord& session = h.rig.device.Session();
    EXPECT_EQ(session.sections[0].header, c.header);
    EXPECT_EQ(session.sections[0].data, c.data);
    EXPECT_EQ(session.sections[1].data, testing::Bytes(h.rig.Images().sections[1].data));
    EXPECT_FALSE(h.rig.state.options.EngineeringMode);

    const std::vector<uint8_t> tool = h.PhaseToolBytes();
    const SpiStream expected = ExpectedSpiBytes(h.rig.Images(), {c.data, {}, {}});
    EXPECT_TRUE(std::equal(expected.bytes.begin(), expected.bytes.end(), tool.begin()));
  }
}

TEST_P(SpiPhase, StoredSectionZeroGoesAsStoredWithoutEngineeringMode) {
  sim::TestRigOptions options = testing::BothNeeded(GetParam());
  options.images.section0Length = 3;
  Harness h(options);
  ASSERT_FALSE(h.Run().endlessWait);
  EXPECT_EQ(h.rig.device.Session().sections[0].header, (std::vector<uint8_t>{0, 0, 0, 3, 0, 0, 0, 0, 0}));
  EXPECT_EQ(h.rig.device.Session().sections[0].data, StoredSection0(h.rig.Images()));
}

// The device's sum is off by 0x100 on the first four attempts: only the
// low 8 bits agree.
TEST_P(SpiPhase, LowByteMatchIsEnoughOnlyInGeneration1) {
  const int generation = GetParam();
  sim::TestRigOptions options = testing::BothNeeded(generation);
  options.device.faults.wrongSumAttempts[1] = {1, 2, 3, 4};
  options.device.faults.wrongSumAddend[1] = 0x100;
  Harness h(options);
  const PhaseOutcome run = h.Run();
  ASSERT_FALSE(run.endlessWait) << run.log;
  if (generation == 1) {
    EXPECT_EQ(run.log.find("ErrorCode"), std::string::npos) << run.log;
    EXPECT_EQ(h.rig.device.Session().counters[1].rejected, 0u);
    return;
  }
  // Generation 2 rejects block 0 four times, then takes the fifth attempt.
  const uint32_t sum = BlockSum(h, 0);
  const uint32_t told = (sum + 0x100) & 0xFFFF;
  char line[96];
  std::snprintf(line, sizeof line, "tempCks=%X,Cks1=%X,Cks2=%X,Tran1024Cks=%X\nErrorCode_15\n", told, told >> 8,
                told & 0xFF, sum);
  EXPECT_EQ(testing::Count(run.log, line), 4u) << run.log;
  EXPECT_EQ(h.rig.device.Session().counters[1].rejected, 4u);
  EXPECT_TRUE(testing::StartsWith(h.PhaseToolBytes(), ExpectedSpiBytes(h.rig.Images(), {{}, {4}, {}}).bytes));
}

TEST_P(SpiPhase, AnswerFaultsEndThePhaseWithTheirMessage) {
  const int generation = GetParam();
  struct Case {
    const char* name;
    void (*apply)(sim::DeviceFaults&);
    const char* messages;           // the log just before the error line
    std::vector<uint8_t> toolTail;  // the last tool bytes, the driver's BYTE_FAIL included
    uint64_t waitedAtLeastUs;       // virtual time spent in the failing read
    bool armedAfter;                // timeLimitArmed at the endless wait
  };
  const Case cases[] = {
      {"wrong erase echo", [](sim::DeviceFaults& f) { f.spiEraseEcho = 0x00; }, "Phase-1\nUpdated 0%\nErrorCode_5\n",
       {PHASE_SPI, SPI_ERASE, BYTE_FAIL}, 0, generation != 1},
      {"missing section 0 echo", [](sim::DeviceFaults& f) { f.sectionStartEcho[0] = sim::kMissing; },
       "Updated 0%\nErrorCode_13\nErrorCode_6\n", {SPI_ERASE, SECTION_START, BYTE_FAIL, BYTE_FAIL}, 60'000'000, true},
      {"wrong section 3 echo", [](sim::DeviceFaults& f) { f.sectionStartEcho[3] = 0xB2; },
       "Updated 0%\nErrorCode_6\n", {0, 0x20, 0, 0, SECTION_START, BYTE_FAIL, BYTE_FAIL}, 0, true},
      {"wrong close echo", [](sim::DeviceFaults& f) { f.sectionsEndEcho = BYTE_OK; }, "ErrorCode_4\n",
       {BYTE_OK, SECTIONS_END, BYTE_FAIL, BYTE_FAIL}, 0, true},
      {"missing close echo", [](sim::DeviceFaults& f) { f.sectionsEndEcho = sim::kMissing; },
       "ErrorCode_13\nErrorCode_4\n", {BYTE_OK, SECTIONS_END, BYTE_FAIL, BYTE_FAIL}, 60'000'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::TestRigOptions options = testing::BothNeeded(generation);
    c.apply(options.device.faults);
    Harness h(options);
    const PhaseOutcome run = h.Run();
    testing::ExpectPhaseFailure(h, run, 1);
    EXPECT_TRUE(run.log.ends_with(c.messages + testing::PhaseErrorLine(1))) << run.log;
    const std::vector<uint8_t> tool = h.ToolBytes();
    ASSERT_GE(tool.size(), c.toolTail.size());
    EXPECT_EQ(std::vector<uint8_t>(tool.end() - static_cast<std::ptrdiff_t>(c.toolTail.size()), tool.end()),
              c.toolTail);
    // The wait ends with the first BYTE_FAIL of the tail.
    const size_t ended = tool.size() - c.toolTail.size() +
                         static_cast<size_t>(std::find(c.toolTail.begin(), c.toolTail.end(), BYTE_FAIL) -
                                             c.toolTail.begin());
    EXPECT_GE(h.ToolByteTimeUs(ended) - h.ToolByteTimeUs(ended - 1), c.waitedAtLeastUs);
    EXPECT_EQ(h.rig.state.link.timeLimitArmed, c.armedAfter);
    if (std::string(c.name) == "wrong section 3 echo") {
      EXPECT_TRUE(h.rig.device.Session().sections[3].opened);
      EXPECT_TRUE(h.rig.device.Session().sections[3].header.empty());  // nothing of the image section
    }
  }
}

TEST_P(SpiPhase, EraseWaitIsUnlimitedInGeneration1AndSixtySecondsInGeneration2) {
  const int generation = GetParam();
  struct Case {
    uint64_t eraseUs;
    bool ok;
  };
  const std::vector<Case> cases = generation == 1
                                      ? std::vector<Case>{{600'000'000, true}, {59'000'000, true}}
                                      : std::vector<Case>{{59'000'000, true}, {61'000'000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.eraseUs);
    sim::TestRigOptions options = testing::BothNeeded(generation);
    options.device.spiEraseUs = c.eraseUs;
    Harness h(options);
    const PhaseOutcome run = h.Run();
    if (c.ok) {
      EXPECT_FALSE(run.endlessWait) << run.log;
      EXPECT_EQ(run.log.find("ErrorCode"), std::string::npos) << run.log;
      EXPECT_EQ(h.rig.device.Session().outcome, sim::SessionOutcome::Completed);
      continue;
    }
    // The late echo reaches a device that has already been told BYTE_FAIL.
    testing::ExpectPhaseFailure(h, run, 1, false);
    EXPECT_TRUE(run.log.ends_with("Updated 0%\nErrorCode_13\nErrorCode_5\n" + testing::PhaseErrorLine(1)));
    // Nothing after the erase request but the driver's BYTE_FAIL, 60 s later.
    const std::vector<uint8_t> tool = h.PhaseToolBytes();
    EXPECT_EQ(tool, (std::vector<uint8_t>{PHASE_SPI, SPI_ERASE, BYTE_FAIL}));
    const size_t erase = testing::kHandshakeToolBytes + 1;
    const uint64_t waited = h.ToolByteTimeUs(erase + 1) - h.ToolByteTimeUs(erase);
    EXPECT_GT(waited, 60'000'000u);
    EXPECT_LT(waited, 60'010'000u);
  }
}

TEST(SpiPhaseGeneration1, LimitsAreArmedAgainAfterALongErase) {
  // A ten-minute erase is waited out; the echo of SECTION_START that follows
  // is read under the 60 s limit again.
  sim::TestRigOptions options = testing::BothNeeded(1);
  options.device.spiEraseUs = 600'000'000;
  options.device.faults.sectionStartEcho[0] = sim::kMissing;
  Harness h(options);
  const PhaseOutcome run = h.Run();
  testing::ExpectPhaseFailure(h, run, 1);
  EXPECT_TRUE(run.log.ends_with("Updated 0%\nErrorCode_13\nErrorCode_6\n" + testing::PhaseErrorLine(1)));
  EXPECT_TRUE(h.rig.state.link.timeLimitArmed);
}

TEST(SpiPhaseGeneration1, ResendsARejectedBlockWithoutLimit) {
  sim::TestRigOptions options = testing::BothNeeded(1);
  for (uint32_t attempt = 1; attempt <= 25; ++attempt) options.device.faults.wrongSumAttempts[1].insert(attempt);
  options.device.faults.wrongSumAttempts[1].insert(28);  // block 2 once more
  Harness h(options);
  const PhaseOutcome run = h.Run();
  ASSERT_FALSE(run.endlessWait) << run.log;
  EXPECT_EQ(testing::Count(run.log, "ErrorCode_15\n"), 26u);
  EXPECT_EQ(run.log.find("tempCks"), std::string::npos);
  EXPECT_EQ(run.log.find("ErrorCode_18"), std::string::npos);
  const SpiStream expected = ExpectedSpiBytes(h.rig.Images(), {{}, {25, 0, true}, {}});
  const std::vector<uint8_t> tool = h.PhaseToolBytes();
  ASSERT_GE(tool.size(), expected.bytes.size());
  EXPECT_TRUE(std::equal(expected.bytes.begin(), expected.bytes.end(), tool.begin()));
  EXPECT_EQ(h.rig.device.Session().sections[3].data, testing::Bytes(h.rig.Images().sections[3].data));
  // A short pause comes between BYTE_FAIL and the resend.
  const size_t firstReject = testing::kHandshakeToolBytes + expected.bytes.size() - 3 - 4 * 257 - 26 * 257 + 256;
  EXPECT_EQ(h.ToolBytes()[firstReject], BYTE_FAIL);
  EXPECT_GT(h.ToolByteTimeUs(firstReject + 1), h.ToolByteTimeUs(firstReject));
}

// Generation 2 over a four-block image section. Ten rejections spread over
// three blocks are each answered with a resend; the eleventh, on a block that
// never failed before, ends the phase without SECTIONS_END.
TEST(SpiPhaseGeneration2, TenRejectionsAreResentAndTheEleventhEndsThePhase) {
  const std::set<uint32_t> ten{1, 2, 3, 5, 6, 7, 9, 10, 11, 12};
  {
    sim::TestRigOptions options = testing::BothNeeded(2);
    options.device.faults.wrongSumAttempts[1] = ten;
    Harness h(options);
    const PhaseOutcome run = h.Run();
    ASSERT_FALSE(run.endlessWait) << run.log;
    EXPECT_EQ(testing::Count(run.log, "ErrorCode_15\n"), 10u);
    EXPECT_EQ(testing::Count(run.log, "tempCks="), 10u);
    EXPECT_EQ(run.log.find("ErrorCode_18"), std::string::npos);
    EXPECT_TRUE(h.rig.device.Session().sectionsEnded);
    const SpiStream expected = ExpectedSpiBytes(h.rig.Images(), {{}, {3, 3, 4, 0}, {}});
    EXPECT_TRUE(std::equal(expected.bytes.begin(), expected.bytes.end(), h.PhaseToolBytes().begin()));
  }
  sim::TestRigOptions options = testing::BothNeeded(2);
  options.device.faults.wrongSumAttempts[1] = ten;
  options.device.faults.wrongSumAttempts[1].insert(14);
  options.device.faults.wrongSumAddend[1] = 0x1234;
  Harness h(options);
  const PhaseOutcome run = h.Run();
  testing::ExpectPhaseFailure(h, run, 1);
  const uint32_t sum = BlockSum(h, 3);
  const uint32_t told = (sum + 0x1234) & 0xFFFF;
  char tail[160];
  std::snprintf(tail, sizeof tail, "ErrorCode_15\nErrorCode_18,%X,%x\n", told, sum);
  EXPECT_TRUE(run.log.ends_with(tail + testing::PhaseErrorLine(1))) << run.log;
  EXPECT_EQ(testing::Count(run.log, "ErrorCode_15\n"), 10u);
  EXPECT_FALSE(h.rig.device.Session().sectionsEnded);
  // Block 3 once, then straight to the driver's BYTE_FAIL.
  SpiStream expected = ExpectedSpiBytes(h.rig.Images(), {{}, {3, 3, 4, 0}, size_t{3}});
  expected.bytes.push_back(BYTE_FAIL);
  EXPECT_EQ(h.PhaseToolBytes(), expected.bytes);
}

TEST(SpiPhaseGeneration2, AConfirmationOfAnyValueLetsTheNextBlockFollow) {
  for (const uint8_t value : {BYTE_FAIL, uint8_t{0x00}, uint8_t{0xB2}}) {
    SCOPED_TRACE(value);
    Harness reference(testing::BothNeeded(2));
    ASSERT_FALSE(reference.Run().endlessWait);
    const SpiStream stream = ExpectedSpiBytes(reference.rig.Images(), {{}, {}, {}});
    sim::TestRigOptions options = testing::BothNeeded(2);
    Harness h(options);
    for (size_t verdict : stream.verdictAt) {
      const size_t index = reference.DeviceByteIndexAfterToolByte(testing::kHandshakeToolBytes + verdict);
      h.rig.deviceLink->faults.push_back({LinkDirection::ToTool, index, LinkFaultKind::Change, value});
    }
    const PhaseOutcome run = h.Run();
    ASSERT_FALSE(run.endlessWait) << run.log;
    EXPECT_EQ(run.log.find("ErrorCode"), std::string::npos) << run.log;
    EXPECT_EQ(h.rig.device.Session().outcome, sim::SessionOutcome::Completed);
    EXPECT_EQ(h.rig.device.Session().sections[3].data, testing::Bytes(h.rig.Images().sections[3].data));
    const std::vector<uint8_t> read = h.DeviceBytes();
    for (const sim::LinkFault& f : h.rig.deviceLink->faults) EXPECT_EQ(read.at(f.index), value);
  }
}

TEST(SpiPhaseGeneration2, AMissingSumByteEndsThePhaseAfterSixtySeconds) {
  for (int which : {1, 2}) {
    SCOPED_TRACE(which);
    sim::TestRigOptions options = testing::BothNeeded(2);
    options.device.faults.missingSumByte[1] = sim::MissingSumByte{2, which};
    Harness h(options);
    const PhaseOutcome run = h.Run();
    testing::ExpectPhaseFailure(h, run, 1);
    // The one byte that came is read as Cks1; Cks2 is missing either way.
    char tail[64];
    std::snprintf(tail, sizeof tail, "Updated 0%%\nErrorCode_13\nErrorCode_18,FFFFFFFF,%x\n", BlockSum(h, 1) + 1);
    EXPECT_TRUE(run.log.ends_with(tail + testing::PhaseErrorLine(1))) << run.log;
    SpiStream expected = ExpectedSpiBytes(h.rig.Images(), {{}, {}, size_t{1}});
    expected.bytes.push_back(BYTE_FAIL);
    EXPECT_EQ(h.PhaseToolBytes(), expected.bytes);
    const size_t last = h.ToolByteCount() - 1;
    const uint64_t waited = h.ToolByteTimeUs(last) - h.ToolByteTimeUs(last - 1);
    EXPECT_GT(waited, 60'000'000u);
    EXPECT_LT(waited, 60'010'000u);
  }
}

TEST(SpiPhaseGeneration2, AMissingConfirmationEndsThePhaseAfterThirtySeconds) {
  sim::TestRigOptions options = testing::BothNeeded(2);
  options.device.faults.missingConfirmationAttempts[1] = {2};
  Harness h(options);
  const PhaseOutcome run = h.Run();
  testing::ExpectPhaseFailure(h, run, 1);
  EXPECT_TRUE(run.log.ends_with("Updated 0%\nErrorCode_13\n" + testing::PhaseErrorLine(1))) << run.log;
  const std::vector<uint8_t> tool = h.ToolBytes();
  EXPECT_EQ(tool[tool.size() - 2], BYTE_OK);  // the verdict for block 1, then nothing but the driver's byte
  const uint64_t waited = h.ToolByteTimeUs(tool.size() - 1) - h.ToolByteTimeUs(tool.size() - 2);
  EXPECT_GT(waited, 30'000'000u);
  EXPECT_LT(waited, 30'010'000u);
  EXPECT_FALSE(h.rig.device.Session().sectionsEnded);
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, SpiPhase, ::testing::Values(1, 2));

}  // namespace
}  // namespace zr90
