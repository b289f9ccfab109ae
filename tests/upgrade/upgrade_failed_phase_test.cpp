// How a run ends when a phase fails: the framing bytes the device heard, the
// phase's error line (in both languages), the endless wait with the port
// still open and no key taken; and a device that vanishes in any phase, which
// must end in the same way at once, with the log complete, without spinning
// on the port and without waiting for ever.
#include <gtest/gtest.h>

#include "tests/rig/phase_fixture.h"
#include "ui/catalogue.h"

namespace zr90 {
namespace {

using testing::Harness;
using testing::PhaseOutcome;

std::vector<uint8_t> FramingBytes(const Harness& h) {
  std::vector<uint8_t> bytes;
  for (const sim::FramingByte& f : h.rig.device.Session().framing) bytes.push_back(f.byte);
  return bytes;
}

struct FailedPhaseCase {
  const char* name;
  sim::Version software;  // on the device
  void (*apply)(sim::DeviceFaults&);
  int phase;
  std::vector<uint8_t> framing;
};

TEST(DriverFailure, AFailedPhaseEndsInItsErrorLineAndTheEndlessWait) {
  const FailedPhaseCase cases[] = {
      {"Phase-1", {3, 3}, [](sim::DeviceFaults& f) { f.sectionsEndEcho = 0x00; }, 1, {PHASE_SPI, BYTE_FAIL}},
      {"Phase-2 after a good Phase-1", {3, 3}, [](sim::DeviceFaults& f) { f.appStatus = {{1, BYTE_FAIL}}; }, 2,
       {PHASE_SPI, BYTE_DONE, PHASE_APP, BYTE_FAIL}},
      {"Phase-3 after both", {3, 3}, [](sim::DeviceFaults& f) { f.bootEraseEcho = 0x00; }, 3,
       {PHASE_SPI, BYTE_DONE, PHASE_APP, BYTE_DONE, PHASE_BOOT, BYTE_FAIL}},
      {"Phase-3 alone", {3, 5}, [](sim::DeviceFaults& f) { f.bootEraseEcho = 0x00; }, 3,
       {SKIP_SPI, SKIP_APP, PHASE_BOOT, BYTE_FAIL}},
  };
  for (int generation : {1, 2}) {
    for (const FailedPhaseCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", generation " + std::to_string(generation));
      sim::TestRigOptions options = testing::BothNeeded(generation);
      options.device.software = c.software;
      c.apply(options.device.faults);
      Harness h(options);
      const PhaseOutcome run = h.Run("yq");
      testing::ExpectPhaseFailure(h, run, c.phase);
      EXPECT_EQ(FramingBytes(h), c.framing);
      EXPECT_EQ(run.console, run.log);  // nothing console-only on these paths
      EXPECT_EQ(run.log.find("Phase-" + std::to_string(c.phase + 1)), std::string::npos);
      EXPECT_EQ(run.log.find("Press any key"), std::string::npos);
      EXPECT_TRUE(h.rig.deviceLink->IsOpen());  // the port is held in the wait
      EXPECT_EQ(h.rig.console.KeyReads(), 1);   // the question only: no key ends the wait
    }
  }
}

TEST(DriverFailure, TheErrorLineIsInTheRunsLanguage) {
  sim::TestRigOptions options = testing::BothNeeded(2);
  options.images.languageByte = 2;
  options.device.faults.appStatus = {{2, 0x00}};
  Harness h(options);
  const PhaseOutcome run = h.Run();
  EXPECT_TRUE(run.endlessWait);
  const std::string failed(h.rig.state.output.messages->updateFailed);
  ASSERT_FALSE(failed.empty());
  EXPECT_NE(failed, " Updata Error !! Please reboot ZR90 and Upgrade software");
  EXPECT_TRUE(run.log.ends_with("ErrorCode_16\n" + failed + ",Updata2 Error\n")) << run.log;
}

// The device vanishes (the port reports gone) once it has taken a given
// number of bytes; offsets count from PHASE_SPI with the rig's small images.
struct GoneCase {
  const char* name;
  int generation;
  size_t phase;       // 1..3
  size_t afterBytes;  // tool bytes of that phase the device still took
  std::string messages;  // the log between the last line before the loss and the ending
  bool appHeader = false;  // ends in "Error3!!!!!" instead of a phase error line
};

TEST(DriverFailure, AVanishedDeviceEndsTheRunAtOnceInEveryPhase) {
  const auto images = sim::MakeTestImageSet({});
  const ImageSet& set = images->set;
  const uint32_t spiBlock1 = testing::Sum(testing::Block(set.sections[3].data, 1));
  const uint32_t bootBlock0 =
      testing::Sum(testing::WireBlock(set.bootLoader.data, 0, sim::DeriveKey(testing::kFixedChallenge)));
  const size_t spiLength = testing::SpiPhaseToolBytes(set);
  const size_t section3 = 2 + 11 + 11 + 27 + 11 + 11;
  std::vector<GoneCase> cases;
  for (int g : {1, 2}) {
    cases.push_back({"SPI erase", g, 1, 2, "ErrorCode_13\nErrorCode_5\n"});
    cases.push_back({"SPI byte-wise section", g, 1, 2 + 11 + 11 + 10, "ErrorCode_13\nErrorCode_6\n"});
    cases.push_back({"SPI close", g, 1, spiLength - 2, "ErrorCode_13\nErrorCode_4\n"});
    cases.push_back({"App header", g, 2, 3, "ErrorCode_13\n", true});
    cases.push_back({"App block", g, 2, 6 + 258 + 100, "ErrorCode_13\n"});
    cases.push_back({"App status", g, 2, 6 + 257, "ErrorCode_13\nErrorCode_16\n"});
    cases.push_back({"BootLoader erase", g, 3, 2, "ErrorCode_13\nErrorCode_10\n"});
  }
  cases.push_back({"SPI block, generation 1", 1, 1, section3 + 257 + 100, "ErrorCode_13\n"});
  cases.push_back({"SPI block, generation 2", 2, 1, section3 + 257 + 100,
                   "ErrorCode_13\n" + testing::Format("ErrorCode_18,FFFFFFFF,%x\n", spiBlock1 + 1)});
  cases.push_back({"BootLoader block, generation 1", 1, 3, 10 + 100,
                   "ErrorCode_13\n" + testing::Format("ErrorCode_18,FFFFFFFF,%x\n", bootBlock0)});
  cases.push_back({"BootLoader block, generation 2", 2, 3, 10 + 100,
                   "ErrorCode_13\n" + testing::Format("ErrorCode_18,%X,%x\n", bootBlock0 + 1, bootBlock0)});
  cases.push_back({"BootLoader sum", 2, 3, 10 + 2 * 257 + 1, "ErrorCode_13\n"});

  const std::array<size_t, 4> phaseStart{0, 0, spiLength, spiLength + testing::AppPhaseToolBytes(set)};
  for (const GoneCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", generation " + std::to_string(c.generation));
    sim::TestRigOptions options = testing::BothNeeded(c.generation);
    options.imageSet = &set;
    options.device.faults.goneAfterRx = testing::kHandshakeToolBytes + phaseStart[c.phase] + c.afterBytes;
    Harness h(options);
    const PhaseOutcome run = h.Run();
    ASSERT_TRUE(run.endlessWait) << run.log;

    // At once: a few port calls and a few seconds (the header pauses of a
    // section) after the loss, and the time-out message only once.
    const uint64_t lostAtUs = h.rig.deviceLink->Transcript().back().atUs;
    EXPECT_LT(h.rig.clock.NowUs() - lostAtUs, 7'000'000u);
    ASSERT_TRUE(h.opener.CallsAfterGone().has_value());
    EXPECT_LT(*h.opener.CallsAfterGone(), 100u);
    EXPECT_EQ(testing::Count(run.log, "ErrorCode_13"), 1u) << run.log;
    EXPECT_TRUE(h.rig.deviceLink->IsOpen());
    EXPECT_EQ(h.rig.console.KeyReads(), 1);
    if (c.appHeader) {
      EXPECT_TRUE(run.log.ends_with("Phase-2\n" + c.messages)) << run.log;
      EXPECT_TRUE(run.console.ends_with("Phase-2\n" + c.messages + "Error3!!!!!\n")) << run.console;
      continue;
    }
    testing::ExpectPhaseFailure(h, run, static_cast<int>(c.phase), false);
    EXPECT_TRUE(run.log.ends_with(c.messages + testing::PhaseErrorLine(static_cast<int>(c.phase)))) << run.log;
    EXPECT_EQ(run.console, run.log);
  }
}

// Generation 1 waits for its erase without a limit, but not for a device
// whose cable is pulled while it erases.
TEST(DriverFailure, APulledCableEndsTheUnlimitedEraseWait) {
  sim::TestRigOptions options = testing::BothNeeded(1);
  options.device.spiEraseUs = 600'000'000;
  Harness reference(options);
  ASSERT_FALSE(reference.Run().endlessWait);
  const size_t echo = reference.DeviceByteIndexAfterToolByte(testing::kHandshakeToolBytes + 1);

  Harness h(options);
  h.rig.deviceLink->faults.push_back({sim::LinkDirection::ToTool, echo, sim::LinkFaultKind::GoneFrom, std::nullopt});
  const PhaseOutcome run = h.Run();
  testing::ExpectPhaseFailure(h, run, 1, false);
  EXPECT_TRUE(run.log.ends_with("Updated 0%\nErrorCode_13\nErrorCode_5\n" + testing::PhaseErrorLine(1))) << run.log;
  const uint64_t eraseSentUs = h.ToolByteTimeUs(testing::kHandshakeToolBytes + 1);
  EXPECT_GT(h.rig.clock.NowUs() - eraseSentUs, 600'000'000u);
  EXPECT_LT(h.rig.clock.NowUs() - eraseSentUs, 600'100'000u);
  ASSERT_TRUE(h.opener.CallsAfterGone().has_value());
  EXPECT_LT(*h.opener.CallsAfterGone(), 100u);
}

}  // namespace
}  // namespace zr90
