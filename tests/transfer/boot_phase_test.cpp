// Phase-3 against the simulated ZR90, in both generations: the erase, the
// length and address words with their pauses, the scrambled blocks and their
// sums, the phase-wide budget of ten rejections and BYTE_ABORT, the
// generation-2 confirmation bytes and closing sum check, and every row of the
// failure table with the messages and the driver's ending.
#include <gtest/gtest.h>

#include <set>

#include "tests/rig/phase_fixture.h"
#include "transfer/boot_phase.h"

namespace zr90 {
namespace {

using sim::LinkDirection;
using sim::LinkFaultKind;
using testing::FixedKey;
using testing::From;
using testing::Harness;
using testing::PhaseOutcome;

size_t BootStart(const ImageSet& images) {
  return testing::kHandshakeToolBytes + testing::SpiPhaseToolBytes(images) + testing::AppPhaseToolBytes(images);
}

/// Tool index (from PHASE_BOOT) of the verdict byte after block b, without
/// rejections.
size_t VerdictAt(size_t block) { return 10 + block * 257 + 256; }

/// The tool's bytes from PHASE_BOOT on. rejections[b] attempts of block b are
/// answered with BYTE_FAIL; a phase that gives up at block b answers its
/// last attempt with BYTE_ABORT and sends nothing more.
std::vector<uint8_t> ExpectedBootBytes(const ImageSet& images, int generation, const std::vector<int>& rejections = {},
                                       std::optional<size_t> givesUpAt = std::nullopt) {
  std::vector<uint8_t> bytes{PHASE_BOOT, BOOT_ERASE};
  testing::AppendWord(bytes, static_cast<uint32_t>(images.bootLoader.transferSize));
  testing::AppendWord(bytes, BOOT_ADDRESS);
  for (size_t b = 0; b < static_cast<size_t>(images.bootLoader.transferSize) / 256; ++b) {
    testing::AppendAttempts(bytes, testing::WireBlock(images.bootLoader.data, b, FixedKey()), rejections, b);
    if (givesUpAt == b) {
      bytes.push_back(BYTE_ABORT);
      return bytes;
    }
    bytes.push_back(BYTE_OK);
  }
  if (generation == 2) bytes.push_back(BOOT_SUM);
  bytes.push_back(BYTE_DONE);
  return bytes;
}

uint32_t WireSum(const ImageSet& images, size_t block) {
  return testing::Sum(testing::WireBlock(images.bootLoader.data, block, FixedKey()));
}

sim::TestRigOptions Options(int generation, int32_t blocks) {
  sim::TestRigOptions options = testing::BothNeeded(generation);
  options.images.bootTransferSize = blocks * 256;
  return options;
}

class BootPhase : public ::testing::TestWithParam<int> {};

TEST_P(BootPhase, SendsLengthAddressAndEveryBlockExactlyWithThePauses) {
  const int generation = GetParam();
  Harness h(Options(generation, 148));  // the carried size, 37888 bytes
  const PhaseOutcome run = h.Run();
  ASSERT_FALSE(run.endlessWait) << run.log;
  const ImageSet& images = h.rig.Images();
  const size_t start = BootStart(images);
  EXPECT_EQ(From(h.ToolBytes(), start), ExpectedBootBytes(images, generation));

  const sim::SessionRecord& session = h.rig.device.Session();
  EXPECT_EQ(session.bootHeader, (std::vector<uint8_t>{0x00, 0x00, 0x94, 0x00, 0x00, 0x00, 0x21, 0x00}));
  EXPECT_EQ(session.bootLoader, testing::Bytes(images.bootLoader.data));
  EXPECT_EQ(session.bootSumAsked, generation == 2);
  EXPECT_EQ(session.outcome, sim::SessionOutcome::Completed);

  // What the tool read: the erase echo, per block the sum (generation 2: two
  // bytes and a confirmation), and in generation 2 the image sum.
  std::vector<uint8_t> device{BOOT_ERASE};
  for (size_t b = 0; b < 148; ++b) {
    testing::AppendBlockSumAnswer(device, WireSum(images, b), generation);
  }
  if (generation == 2) testing::AppendWord(device, sim::ByteSum(images.bootLoader.data));
  EXPECT_EQ(h.DeviceBytesReadAfterToolByte(start), device);

  const auto gapMs = [&](size_t from) { return (h.ToolByteTimeUs(from + 1) - h.ToolByteTimeUs(from)) / 1000; };
  EXPECT_EQ(gapMs(start + 5), 1001u);   // after the length
  EXPECT_EQ(gapMs(start + 9), 4002u);   // after the address
  EXPECT_TRUE(h.rig.state.link.timeLimitArmed);
  EXPECT_EQ(run.log.find("ErrorCode"), std::string::npos);
  if (generation == 2) {
    // The image sum is read after a pause of a second.
    const size_t bootSum = start + 10 + 148 * 257;
    uint64_t firstSumByteUs = 0;
    size_t toolSeen = 0;
    for (const sim::TranscriptEntry& e : h.rig.deviceLink->Transcript()) {
      if (e.direction == LinkDirection::ToDevice) ++toolSeen;
      if (e.direction == LinkDirection::ToTool && toolSeen == bootSum + 1) {
        firstSumByteUs = e.atUs;
        break;
      }
    }
    EXPECT_GT(firstSumByteUs - h.ToolByteTimeUs(bootSum), 1'000'000u);
  }
}

// Five blocks. Ten rejections spread over three blocks are each answered
// with BYTE_FAIL and a resend; the eleventh, on a block that never failed,
// is answered with BYTE_ABORT and ends the phase.
TEST_P(BootPhase, TenRejectionsAcrossBlocksThenByteAbort) {
  const int generation = GetParam();
  const std::set<uint32_t> ten{1, 2, 3, 5, 6, 7, 9, 10, 11, 12};
  {
    sim::TestRigOptions options = Options(generation, 5);
    options.device.faults.wrongSumAttempts[3] = ten;
    Harness h(options);
    const PhaseOutcome run = h.Run();
    ASSERT_FALSE(run.endlessWait) << run.log;
    EXPECT_EQ(testing::Count(run.log, "ErrorCode_17\n"), 10u);
    EXPECT_EQ(run.log.find("ErrorCode_18"), std::string::npos);
    EXPECT_EQ(From(h.ToolBytes(), BootStart(h.rig.Images())), ExpectedBootBytes(h.rig.Images(), generation, {3, 3, 4}));
    EXPECT_EQ(h.rig.device.Session().bootLoader, testing::Bytes(h.rig.Images().bootLoader.data));
  }
  sim::TestRigOptions options = Options(generation, 5);
  options.device.faults.wrongSumAttempts[3] = ten;
  options.device.faults.wrongSumAttempts[3].insert(14);
  options.device.faults.wrongSumAddend[3] = 0x1234;
  Harness h(options);
  const PhaseOutcome run = h.Run();
  testing::ExpectPhaseFailure(h, run, 3);
  const uint32_t sum = WireSum(h.rig.Images(), 3);
  const uint32_t told = (sum + 0x1234) & (generation == 1 ? 0xFF : 0xFFFF);
  EXPECT_TRUE(run.log.ends_with("ErrorCode_17\n" + testing::Format("ErrorCode_18,%X,%x\n", told, sum) +
                                testing::PhaseErrorLine(3)))
      << run.log;
  EXPECT_EQ(testing::Count(run.log, "ErrorCode_17\n"), 10u);
  // No confirmation is read after an abort that is not on the last block,
  // and no BOOT_SUM follows.
  const size_t start = BootStart(h.rig.Images());
  std::vector<uint8_t> expected = ExpectedBootBytes(h.rig.Images(), generation, {3, 3, 4}, size_t{3});
  expected.push_back(BYTE_FAIL);
  EXPECT_EQ(From(h.ToolBytes(), start), expected);
  EXPECT_FALSE(h.rig.device.Session().bootSumAsked);
  // Generation 1 pauses briefly before a resend; generation 2 does not.
  const size_t firstReject = start + VerdictAt(0);
  const uint64_t pause = h.ToolByteTimeUs(firstReject + 1) - h.ToolByteTimeUs(firstReject);
  if (generation == 1) {
    EXPECT_GT(pause, 0u);
  } else {
    EXPECT_EQ(pause, 0u);
  }
}

TEST_P(BootPhase, ALowByteMatchIsEnoughOnlyInGeneration1) {
  const int generation = GetParam();
  sim::TestRigOptions options = Options(generation, 3);
  options.device.faults.wrongSumAttempts[3] = {1, 2};
  options.device.faults.wrongSumAddend[3] = 0x100;  // e.g. 0x01FE told for 0x00FE
  Harness h(options);
  const PhaseOutcome run = h.Run();
  ASSERT_FALSE(run.endlessWait) << run.log;
  EXPECT_EQ(testing::Count(run.log, "ErrorCode_17\n"), generation == 1 ? 0u : 2u) << run.log;
  EXPECT_EQ(From(h.ToolBytes(), BootStart(h.rig.Images())),
            ExpectedBootBytes(h.rig.Images(), generation, {generation == 1 ? 0 : 2}));
}

TEST_P(BootPhase, GivingUpOnTheLastBlockStillReadsTheConfirmationButAsksNoSum) {
  const int generation = GetParam();
  for (bool confirmationArrives : {true, false}) {
    SCOPED_TRACE(confirmationArrives);
    sim::TestRigOptions options = Options(generation, 2);
    for (uint32_t attempt = 2; attempt <= 12; ++attempt) options.device.faults.wrongSumAttempts[3].insert(attempt);
    Harness h(options);
    const size_t start = BootStart(h.rig.Images());
    std::vector<uint8_t> expected = ExpectedBootBytes(h.rig.Images(), generation, {0, 10}, size_t{1});
    const size_t abort = start + expected.size() - 1;
    if (!confirmationArrives) {
      if (generation == 1) continue;
      Harness reference(options);
      reference.Run();
      const size_t index = reference.DeviceByteIndexAfterToolByte(abort);
      h.rig.deviceLink->faults.push_back({LinkDirection::ToTool, index, LinkFaultKind::Drop, std::nullopt});
    }
    const PhaseOutcome run = h.Run();
    testing::ExpectPhaseFailure(h, run, 3);
    expected.push_back(BYTE_FAIL);
    EXPECT_EQ(From(h.ToolBytes(), start), expected);
    EXPECT_FALSE(h.rig.device.Session().bootSumAsked);
    const uint32_t sum = WireSum(h.rig.Images(), 1);
    const uint32_t told = (sum + 1) & (generation == 1 ? 0xFF : 0xFFFF);
    const std::string timeout = confirmationArrives ? "" : "ErrorCode_13\n";
    EXPECT_TRUE(run.log.ends_with(testing::Format("ErrorCode_18,%X,%x\n", told, sum) + timeout +
                                  testing::PhaseErrorLine(3)))
        << run.log;
    const std::vector<uint8_t> readAfterAbort = h.DeviceBytesReadAfterToolByte(abort);
    EXPECT_EQ(readAfterAbort.size(), generation == 2 && confirmationArrives ? 1u : 0u);
    if (!confirmationArrives) {
      EXPECT_GT(h.ToolByteTimeUs(abort + 1) - h.ToolByteTimeUs(abort), 60'000'000u);
    }
  }
}

TEST_P(BootPhase, EraseFailuresEndThePhaseWithErrorCode10) {
  const int generation = GetParam();
  struct Case {
    const char* name;
    std::optional<int> echo;
    uint64_t eraseUs;
    const char* messages;
  };
  const Case cases[] = {
      {"wrong echo", 0xD2, 1'000'000, "ErrorCode_10\n"},
      {"no echo in a minute", std::nullopt, 61'000'000, "ErrorCode_13\nErrorCode_10\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (generation == 1 && !c.echo) continue;  // generation 1 waits for it
    sim::TestRigOptions options = Options(generation, 2);
    options.device.faults.bootEraseEcho = c.echo;
    options.device.bootEraseUs = c.eraseUs;
    Harness h(options);
    const PhaseOutcome run = h.Run();
    testing::ExpectPhaseFailure(h, run, 3, c.echo.has_value());
    EXPECT_TRUE(run.log.ends_with(c.messages + testing::PhaseErrorLine(3))) << run.log;
    EXPECT_EQ(From(h.ToolBytes(), BootStart(h.rig.Images())),
              (std::vector<uint8_t>{PHASE_BOOT, BOOT_ERASE, BYTE_FAIL}));
    // Generation 1 leaves the limits off after a failed erase wait.
    EXPECT_EQ(h.rig.state.link.timeLimitArmed, generation == 1 ? 0 : 1);
  }
}

TEST(BootPhaseGeneration1, WaitsForALongEraseAndArmsTheLimitsAgain) {
  sim::TestRigOptions options = Options(1, 2);
  options.device.bootEraseUs = 600'000'000;
  Harness h(options);
  const PhaseOutcome run = h.Run();
  ASSERT_FALSE(run.endlessWait) << run.log;
  EXPECT_EQ(run.log.find("ErrorCode"), std::string::npos);
  EXPECT_EQ(h.rig.device.Session().outcome, sim::SessionOutcome::Completed);
  EXPECT_TRUE(h.rig.state.link.timeLimitArmed);
  const size_t erase = BootStart(h.rig.Images()) + 1;
  EXPECT_GT(h.ToolByteTimeUs(erase + 1) - h.ToolByteTimeUs(erase), 600'000'000u);
}

TEST(BootPhaseGeneration2, MissingSumBytesAreAllWaitedForThenTheBudgetIsSpent) {
  struct Case {
    const char* name;
    bool bothMissing;
    const char* timeouts;
    uint64_t waitedUs;  // from the block's last byte to BYTE_ABORT
  };
  const Case cases[] = {
      {"first byte missing", false, "ErrorCode_13\n", 5'000'000},
      {"both missing", true, "ErrorCode_13\nErrorCode_13\n", 10'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::TestRigOptions options = Options(2, 3);
    Harness h(options);
    const size_t start = BootStart(h.rig.Images());
    if (c.bothMissing) {
      Harness reference(options);
      reference.Run();
      const size_t index = reference.DeviceByteIndexAfterToolByte(start + VerdictAt(1) - 1);
      h.rig.deviceLink->faults.push_back({LinkDirection::ToTool, index, LinkFaultKind::SilentFrom, std::nullopt});
    } else {
      h.rig.device.MutableConfig().faults.missingSumByte[3] = sim::MissingSumByte{2, 1};
    }
    const PhaseOutcome run = h.Run();
    testing::ExpectPhaseFailure(h, run, 3);
    const uint32_t sum = WireSum(h.rig.Images(), 1);
    EXPECT_TRUE(run.log.ends_with(c.timeouts + testing::Format("ErrorCode_18,%X,%x\n", sum + 1, sum) +
                                  testing::PhaseErrorLine(3)))
        << run.log;
    EXPECT_EQ(run.log.find("ErrorCode_17"), std::string::npos);
    std::vector<uint8_t> expected = ExpectedBootBytes(h.rig.Images(), 2, {}, size_t{1});
    expected.push_back(BYTE_FAIL);
    EXPECT_EQ(From(h.ToolBytes(), start), expected);
    const size_t abort = start + VerdictAt(1);
    const uint64_t waited = h.ToolByteTimeUs(abort) - h.ToolByteTimeUs(abort - 1);
    EXPECT_GT(waited, c.waitedUs);
    EXPECT_LT(waited, c.waitedUs + 10'000);
  }
}

TEST(BootPhaseGeneration2, AMissingConfirmationEndsThePhaseAfterAMinute) {
  sim::TestRigOptions options = Options(2, 3);
  options.device.faults.missingConfirmationAttempts[3] = {2};
  Harness h(options);
  const PhaseOutcome run = h.Run();
  testing::ExpectPhaseFailure(h, run, 3);
  EXPECT_TRUE(run.log.ends_with("ErrorCode_13\n" + testing::PhaseErrorLine(3))) << run.log;
  const size_t start = BootStart(h.rig.Images());
  std::vector<uint8_t> expected = ExpectedBootBytes(h.rig.Images(), 2);
  expected.resize(VerdictAt(1) + 1);
  expected.push_back(BYTE_FAIL);
  EXPECT_EQ(From(h.ToolBytes(), start), expected);  // no abort, no BOOT_SUM
  const size_t last = h.ToolByteCount() - 1;
  EXPECT_GT(h.ToolByteTimeUs(last) - h.ToolByteTimeUs(last - 1), 60'000'000u);
}

// The closing check compares the device's 32-bit sum with the sum of the
// stored image, not of the bytes on the wire; a mismatch or a missing byte
// fails the phase without a message of its own.
TEST(BootPhaseGeneration2, TheClosingSumMustBeTheStoredImageSum) {
  // LastMissing: the image is made to sum to ...FF, so that the 0xFF a
  // timed-out read leaves behind would complete the right sum.
  enum class Fault { OffByOne, WireSum, Missing, LastMissing };
  for (Fault fault : {Fault::OffByOne, Fault::WireSum, Fault::Missing, Fault::LastMissing}) {
    SCOPED_TRACE(static_cast<int>(fault));
    auto images = sim::MakeTestImageSet({.bootTransferSize = 3 * 256});
    while (sim::ByteSum(images->bootLoader) % 256 != 0xFF) ++images->bootLoader[100];
    sim::TestRigOptions options = Options(2, 3);
    options.imageSet = &images->set;
    options.device.faults.wrongBootSum = fault == Fault::OffByOne;
    Harness h(options);
    const size_t bootSum = BootStart(images->set) + 10 + 3 * 257;
    if (fault != Fault::OffByOne) {
      Harness reference(options);
      reference.Run();
      const size_t first = reference.DeviceByteIndexAfterToolByte(bootSum);
      if (fault == Fault::Missing || fault == Fault::LastMissing) {
        const size_t from = fault == Fault::Missing ? first : first + 3;
        h.rig.deviceLink->faults.push_back({LinkDirection::ToTool, from, LinkFaultKind::SilentFrom, std::nullopt});
      } else {
        const uint32_t wireSum = WireSum(images->set, 0) + WireSum(images->set, 1) + WireSum(images->set, 2);
        ASSERT_NE(wireSum, sim::ByteSum(images->set.bootLoader.data));
        for (size_t k = 0; k < 4; ++k) {
          h.rig.deviceLink->faults.push_back({LinkDirection::ToTool, first + k, LinkFaultKind::Change,
                                              static_cast<uint8_t>(wireSum >> (24 - 8 * k))});
        }
      }
    }
    const PhaseOutcome run = h.Run();
    testing::ExpectPhaseFailure(h, run, 3);
    const size_t timeouts = fault == Fault::Missing ? 4 : fault == Fault::LastMissing ? 1 : 0;
    std::string timeoutLines;
    for (size_t i = 0; i < timeouts; ++i) timeoutLines += "ErrorCode_13\n";
    EXPECT_EQ(testing::Count(run.log, "ErrorCode_"), timeouts) << run.log;
    EXPECT_TRUE(run.log.ends_with(timeoutLines + testing::PhaseErrorLine(3))) << run.log;
    std::vector<uint8_t> expected = ExpectedBootBytes(images->set, 2);
    expected.back() = BYTE_FAIL;
    EXPECT_EQ(From(h.ToolBytes(), BootStart(images->set)), expected);
    EXPECT_EQ(h.rig.state.transfer.bootImageSum, sim::ByteSum(images->set.bootLoader.data));
    EXPECT_GT(h.ToolByteTimeUs(bootSum + 1) - h.ToolByteTimeUs(bootSum), 1'000'000u + timeouts * 60'000'000u);
  }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, BootPhase, ::testing::Values(1, 2));

}  // namespace
}  // namespace zr90
