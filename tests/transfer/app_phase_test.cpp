// Phase-2 against the simulated ZR90: the header code and the scrambled
// blocks exactly as they go on the wire, resends without limit with the
// "ErrorCode_15,%X,%X" line, the echoed status byte, and the header
// mismatch that ends in "Error3!!!!!" on the console only.
#include <gtest/gtest.h>

#include "tests/rig/phase_fixture.h"
#include "transfer/app_phase.h"

namespace zr90 {
namespace {

using sim::LinkDirection;
using sim::LinkFaultKind;
using testing::FixedKey;
using testing::From;
using testing::Harness;
using testing::PhaseOutcome;

/// Where PHASE_APP stands among the tool's bytes after a clean Phase-1.
size_t AppStart(const ImageSet& images) {
  return testing::kHandshakeToolBytes + testing::SpiPhaseToolBytes(images);
}

/// The tool's bytes from PHASE_APP on: the header code, then per block its
/// attempts (each rejected one followed by BYTE_FAIL), BYTE_OK and the echoed
/// status, then the driver's BYTE_DONE.
std::vector<uint8_t> ExpectedAppBytes(const ImageSet& images, const std::vector<int>& rejections = {}) {
  std::vector<uint8_t> bytes{PHASE_APP};
  for (uint8_t c : sim::AppHeaderCode(static_cast<uint32_t>(images.app.transferSize))) bytes.push_back(c);
  for (size_t b = 0; b < static_cast<size_t>(images.app.transferSize) / 256; ++b) {
    testing::AppendAttempts(bytes, testing::WireBlock(images.app.data, b, FixedKey()), rejections, b);
    bytes.push_back(BYTE_OK);
    bytes.push_back(BYTE_OK);  // the status, echoed
  }
  bytes.push_back(BYTE_DONE);
  return bytes;
}

TEST(AppPhase, SendsTheHeaderCodeAndOnlyWholeScrambledBlocks) {
  // A transfer size with 100 bytes beyond the last whole block: the header
  // announces 868, and three blocks go out.
  for (int32_t size : {3 * 256, 3 * 256 + 100}) {
    SCOPED_TRACE(size);
    sim::TestRigOptions options = testing::BothNeeded(2);
    options.images.appTransferSize = size;
    Harness h(options);
    const PhaseOutcome run = h.Run();
    ASSERT_FALSE(run.endlessWait) << run.log;
    const ImageSet& images = h.rig.Images();
    ASSERT_EQ(h.rig.device.Key().blockKey, FixedKey().blockKey);
    const std::vector<uint8_t> expected = ExpectedAppBytes(images);
    const std::vector<uint8_t> tool = From(h.ToolBytes(), AppStart(images));
    EXPECT_TRUE(testing::StartsWith(tool, expected));

    const sim::SessionRecord& session = h.rig.device.Session();
    EXPECT_EQ(session.appSize, static_cast<uint32_t>(size));
    EXPECT_EQ(session.app, testing::Bytes(images.app.data.first(3 * 256)));

    // What the tool read per block: the low byte of the sum, then the status.
    std::vector<uint8_t> device;
    for (uint8_t c : sim::AppHeaderCode(static_cast<uint32_t>(size))) device.push_back(c);
    for (size_t b = 0; b < 3; ++b) {
      device.push_back(static_cast<uint8_t>(testing::Sum(testing::WireBlock(images.app.data, b, FixedKey()))));
      device.push_back(BYTE_OK);
    }
    EXPECT_TRUE(testing::StartsWith(h.DeviceBytesReadAfterToolByte(AppStart(images)), device));
  }
}

// The first App block is made so that its wire bytes sum to 0x1FE (two 0xFF
// and 254 zeros). A device that answers 0x81 is told BYTE_FAIL and gets the
// same 256 bytes again, as often as it keeps answering wrongly.
TEST(AppPhase, ResendsAWrongSumWithoutLimitShowingTheWholeSum) {
  auto images = sim::MakeTestImageSet({});
  std::fill(images->app.begin(), images->app.begin() + 256, testing::ImageByteFor(0x00, FixedKey()));
  images->app[17] = testing::ImageByteFor(0xFF, FixedKey());
  images->app[200] = testing::ImageByteFor(0xFF, FixedKey());
  sim::TestRigOptions options = testing::BothNeeded(2);
  options.imageSet = &images->set;
  for (uint32_t attempt = 1; attempt <= 15; ++attempt) options.device.faults.wrongSumAttempts[2].insert(attempt);
  options.device.faults.wrongSumAddend[2] = 0x83;
  Harness h(options);
  const PhaseOutcome run = h.Run();
  ASSERT_FALSE(run.endlessWait) << run.log;
  EXPECT_EQ(testing::Count(run.log, "ErrorCode_15,81,1FE\n"), 15u) << run.log;
  EXPECT_EQ(testing::Count(run.log, "ErrorCode_15"), 15u);
  EXPECT_TRUE(testing::StartsWith(From(h.ToolBytes(), AppStart(images->set)), ExpectedAppBytes(images->set, {15})));
  EXPECT_EQ(h.rig.device.Session().app, testing::Bytes(images->set.app.data.first(3 * 256)));
  // The progress stood still meanwhile: no "Updated" line among the resends.
  const size_t firstError = run.log.find("ErrorCode_15");
  const size_t lastError = run.log.rfind("ErrorCode_15");
  EXPECT_EQ(run.log.substr(firstError, lastError - firstError).find("Updated"), std::string::npos);
}

TEST(AppPhase, ALowByteMatchIsAccepted) {
  sim::TestRigOptions options = testing::BothNeeded(1);
  options.device.faults.wrongSumAttempts[2] = {1, 2, 3};
  options.device.faults.wrongSumAddend[2] = 0x100;
  Harness h(options);
  const PhaseOutcome run = h.Run();
  ASSERT_FALSE(run.endlessWait) << run.log;
  EXPECT_EQ(run.log.find("ErrorCode"), std::string::npos);
  EXPECT_EQ(h.rig.device.Session().counters[2].rejected, 0u);
}

TEST(AppPhase, AStatusOtherThanOkIsEchoedThenThePhaseFails) {
  struct Case {
    const char* name;
    std::optional<uint8_t> status;  // none: the status byte never comes
    uint8_t echoed;
    const char* messages;
  };
  const Case cases[] = {
      {"BYTE_FAIL", BYTE_FAIL, BYTE_FAIL, "ErrorCode_16\n"},
      {"zero", uint8_t{0x00}, 0x00, "ErrorCode_16\n"},
      {"missing", std::nullopt, 0xFF, "ErrorCode_13\nErrorCode_16\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::TestRigOptions options = testing::BothNeeded(2);
    Harness h(options);
    const size_t start = AppStart(h.rig.Images());
    const size_t verdict2 = start + 6 + 258 + 256;  // BYTE_OK for block 1
    if (c.status) {
      h.rig.device.MutableConfig().faults.appStatus = std::make_pair(uint32_t{2}, *c.status);
    } else {
      Harness reference(options);
      ASSERT_FALSE(reference.Run().endlessWait);
      const size_t index = reference.DeviceByteIndexAfterToolByte(verdict2);
      h.rig.deviceLink->faults.push_back({LinkDirection::ToTool, index, LinkFaultKind::Drop, std::nullopt});
    }
    const PhaseOutcome run = h.Run();
    testing::ExpectPhaseFailure(h, run, 2, c.status.has_value());
    EXPECT_TRUE(run.log.ends_with(c.messages + testing::PhaseErrorLine(2))) << run.log;

    // Block 1 in full, BYTE_OK, the status echoed, the driver's BYTE_FAIL:
    // the Phase-3 byte is never sent.
    std::vector<uint8_t> expected = ExpectedAppBytes(h.rig.Images());
    expected.resize(6 + 258 + 256);
    expected.insert(expected.end(), {BYTE_OK, c.echoed, BYTE_FAIL});
    EXPECT_EQ(From(h.ToolBytes(), start), expected);
    if (!c.status) {
      const size_t last = h.ToolByteCount() - 2;
      EXPECT_GT(h.ToolByteTimeUs(last) - h.ToolByteTimeUs(last - 1), 60'000'000u);
    }
  }
}

TEST(AppPhase, AWrongHeaderEchoIsJudgedAfterAllFiveAndEndsOnTheConsoleOnly) {
  struct Case {
    const char* name;
    size_t wrongAt;  // 5: the device falls silent instead
  };
  const Case cases[] = {{"first byte", 0}, {"last byte", 4}, {"no echoes", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::TestRigOptions options = testing::BothNeeded(2);
    if (c.wrongAt < 5) options.device.faults.appHeaderEchoWrong[c.wrongAt] = true;
    Harness h(options);
    const size_t start = AppStart(h.rig.Images());
    if (c.wrongAt == 5) {
      Harness reference(testing::BothNeeded(2));
      ASSERT_FALSE(reference.Run().endlessWait);
      const size_t index = reference.DeviceByteIndexAfterToolByte(start + 1);
      h.rig.deviceLink->faults.push_back({LinkDirection::ToTool, index, LinkFaultKind::SilentFrom, std::nullopt});
    }
    const PhaseOutcome run = h.Run();
    EXPECT_TRUE(run.endlessWait);
    const std::vector<uint8_t> expected = ExpectedAppBytes(h.rig.Images());
    EXPECT_EQ(From(h.ToolBytes(), start), std::vector<uint8_t>(expected.begin(), expected.begin() + 6));
    EXPECT_EQ(h.DeviceBytesReadAfterToolByte(start).size(), c.wrongAt < 5 ? 5u : 0u);
    EXPECT_TRUE(run.console.ends_with("Error3!!!!!\n")) << run.console;
    EXPECT_EQ(run.log.find("Error3"), std::string::npos);
    const std::string timeouts = c.wrongAt < 5 ? "" : "ErrorCode_13\nErrorCode_13\nErrorCode_13\nErrorCode_13\nErrorCode_13\n";
    EXPECT_TRUE(run.log.ends_with("Phase-2\n" + timeouts)) << run.log;
  }
}

TEST(AppHeaderCode, MatchesTheSharedTestVector) {
  EXPECT_EQ(AppHeaderCode(415744), (std::array<uint8_t, 5>{0x3A, 0x07, 0xCE, 0x1B, 0xE1}));
}

}  // namespace
}  // namespace zr90
