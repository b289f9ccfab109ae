// Batch runs (--batch, --yes) on the virtual clock: the exit status of every
// way a run can end, the port closed and the log complete where the default
// run would wait without end, and no key read where --yes answers.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "handshake/generation_rules.h"
#include "link/protocol_bytes.h"
#include "tests/rig/link_fakes.h"
#include "tests/rig/test_rig.h"
#include "transfer/phase_common.h"
#include "upgrade/upgrade.h"

namespace zr90 {
namespace {

struct BatchOutcome {
  int status = -1;
  bool exitedInsteadOfWaiting = false;
};

BatchOutcome RunBatch(sim::TestRig& rig) {
  rig.state.options.batchRun = true;
  BatchOutcome outcome;
  try {
    outcome.status = RunUpgrade(rig.state);
  } catch (const sim::ProcessEnded& ended) {
    outcome.status = ended.exitStatus;
    outcome.exitedInsteadOfWaiting = true;
  }
  return outcome;
}

struct EndingCase {
  const char* name;
  sim::Version software;  // on the device; the rig carries 3.4 and BootLoader 1.4
  std::function<void(sim::TestRigOptions&)> apply;
  const char* keys;
  int keyReads;
  int status;
  bool exitsInsteadOfWaiting;  // where the default run waits without end
  const char* lastLogLine;
};

void NoChange(sim::TestRigOptions&) {}

std::string WithoutConsoleOnlyTexts(std::string console) {
  for (std::string_view text : {"Legalize Error!!!!!\n", "Error3!!!!!\n", "Error!!!!"}) {
    const size_t at = console.find(text);
    if (at != std::string::npos) console.erase(at, text.size());
  }
  return console;
}

TEST(BatchRun, EachEndingExitsWithItsStatus) {
  const EndingCase cases[] = {
      {"upgrade completed", {3, 3}, NoChange, "y", 1, 0, false, nullptr},
      {"nothing needed", {3, 5}, [](sim::TestRigOptions& o) { o.device.bootLoader = {1, 4}; }, "", 0, 0, false, nullptr},
      {"declined with N", {3, 3}, NoChange, "n", 1, 5, false, nullptr},
      {"declined with E", {3, 3}, NoChange, "xE", 2, 5, false, nullptr},
      {"declined, only the software needed", {3, 3}, [](sim::TestRigOptions& o) { o.device.bootLoader = {1, 4}; },
       "n", 1, 5, false, nullptr},
      {"declined, only the BootLoader needed", {3, 5}, NoChange, "n", 1, 5, false, nullptr},
      {"input ended at the question", {3, 3}, NoChange, "", 1, 5, false, nullptr},
      {"authentication refused", {3, 3}, [](sim::TestRigOptions& o) { o.device.faults.finalStatus = BYTE_FAIL; },
       "y", 1, 4, false, "ErrorCode_12\n"},
      {"echo check refused", {3, 3}, [](sim::TestRigOptions& o) { o.device.faults.refuseEchoCheck = true; }, "y", 0,
       4, true, "ErrorCode_1\n"},
      {"device silent at its identity", {3, 3}, [](sim::TestRigOptions& o) { o.device.faults.silentAfterTx = 8; },
       "", 0, 4, true, "ErrorCode_2\n"},
      {"App header refused", {3, 3}, [](sim::TestRigOptions& o) { o.device.faults.appHeaderEchoWrong[2] = true; },
       "y", 1, 4, true, "Phase-2\n"},
      {"a phase failed", {3, 3}, [](sim::TestRigOptions& o) { o.device.faults.appStatus = {{2, BYTE_FAIL}}; }, "y", 1,
       1, true, "Updata2 Error\n"},
      {"cable pulled in a phase", {3, 3}, [](sim::TestRigOptions& o) { o.device.faults.goneAfterRx = 200; }, "y", 1,
       1, true, "Updata1 Error\n"},
      // A pulled cable exits 1 (upgrade again) whichever step noticed it, also
      // one that would read as the device refusing.
      {"cable pulled at the identity read", {3, 3}, [](sim::TestRigOptions& o) { o.device.faults.goneAfterRx = 3; },
       "", 0, 1, true, "ErrorCode_2\n"},
      {"cable pulled in the authentication", {3, 3},
       [](sim::TestRigOptions& o) { o.device.faults.goneAfterRx = 10; }, "y", 1, 1, false, "ErrorCode_12\n"},
      {"generation 1: device silent in its erase", {3, 3},
       [](sim::TestRigOptions& o) {
         o.device.bootLoader = {1, 2};
         o.device.faults.spiEraseEcho = sim::kMissing;
       },
       "y", 1, 1, true, "Updata1 Error\n"},
      {"generation 1: device silent later in the SPI phase", {3, 3},
       [](sim::TestRigOptions& o) {
         o.device.bootLoader = {1, 2};
         o.device.faults.silentAfterTx = 60;
       },
       "y", 1, 1, true, "Updata1 Error\n"},
      {"no device", {3, 3}, [](sim::TestRigOptions& o) { o.devicePort = false; }, "", 0, 3, true,
       "========================================================\n"},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::TestRigOptions options;
    options.device.software = c.software;
    options.device.bootLoader = {1, 3};
    c.apply(options);
    sim::TestRig rig(options);
    rig.console.QueueKeys(c.keys);
    const BatchOutcome outcome = RunBatch(rig);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.exitedInsteadOfWaiting, c.exitsInsteadOfWaiting);
    EXPECT_FALSE(rig.clock.EnteredEndlessWait());
    EXPECT_FALSE(rig.state.link.portHandle);  // closed in every ending
    if (rig.deviceLink != nullptr) {
      EXPECT_FALSE(rig.deviceLink->IsOpen());
    }
    EXPECT_EQ(rig.console.KeyReads(), c.keyReads);  // no final key press
    const std::string log = rig.LogText();
    EXPECT_EQ(log, WithoutConsoleOnlyTexts(rig.console.Output()));  // the log is complete
    if (c.lastLogLine != nullptr) {
      EXPECT_TRUE(log.ends_with(c.lastLogLine)) << log.substr(log.size() > 200 ? log.size() - 200 : 0);
    }
  }
}

// Where the default run waits for the device without limit, a batch run
// takes five minutes of silence as a pulled cable; the default run still
// waits (here: past an hour of virtual time).
TEST(BatchRun, SilenceInAWaitWithoutLimitEndsOnlyABatchRun) {
  for (bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "default");
    sim::TestRigOptions options;
    options.device.software = {3, 3};
    options.device.bootLoader = {1, 2};  // generation 1: the erase echo has no limit
    options.device.faults.spiEraseEcho = sim::kMissing;
    sim::TestRig rig(options);
    rig.console.QueueKeys("y");
    rig.clock.SetTimeLimitUs(3600ULL * 1000 * 1000);
    rig.state.options.batchRun = batch;
    if (!batch) {
      EXPECT_THROW(RunUpgrade(rig.state), sim::VirtualTimeExhausted);
      continue;
    }
    EXPECT_EQ(RunBatch(rig).status, 1);
    const std::string log = rig.LogText();
    EXPECT_NE(log.find("ErrorCode_13\n"), std::string::npos);
    EXPECT_LT(rig.clock.NowUs(), 400ULL * 1000 * 1000);
  }
}

// The lower bound of the same rule: a device that takes four minutes over
// its erase is still waited for, and the upgrade completes.
TEST(BatchRun, FourMinutesOfSilenceStillCompletes) {
  sim::TestRigOptions options;
  options.device.software = {3, 3};
  options.device.bootLoader = {1, 2};  // generation 1: the erase echo has no limit
  options.device.spiEraseUs = 240ULL * 1000 * 1000;
  sim::TestRig rig(options);
  rig.console.QueueKeys("y");
  rig.clock.SetTimeLimitUs(3600ULL * 1000 * 1000);
  EXPECT_EQ(RunBatch(rig).status, 0);
  EXPECT_EQ(rig.LogText().find("ErrorCode_13"), std::string::npos);
  EXPECT_GT(rig.clock.NowUs(), 240ULL * 1000 * 1000);
}

// A device that rejects one block over and over. At 9600 baud one attempt
// takes about 0.27 s of virtual time: 256 data bytes, the sum, BYTE_FAIL.
struct RejectionCase {
  const char* name;
  int phase;                 // 1: SPI flash (generation 1), 2: App
  bool batch;
  uint32_t rejectedAttempts;  // the block's first attempts, all rejected
  bool completes;
  uint32_t startTickMs = 0;   // near 2^32: the tick counter wraps during the rejections
};

constexpr uint32_t kSlowBaud = 9600;
constexpr uint64_t kUsPerMinute = 60ULL * 1000 * 1000;

std::set<uint32_t> FirstAttempts(uint32_t count) {
  std::set<uint32_t> attempts;
  for (uint32_t attempt = 1; attempt <= count; ++attempt) attempts.insert(attempt);
  return attempts;
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A batch run ends five minutes after the block was first sent, as on a
// pulled cable; rejections that stop short of that, and any length of them
// in the default run, are resent until the device accepts.
TEST(BatchRun, FiveMinutesOfRejectionsOfOneBlockEndOnlyABatchRun) {
  const RejectionCase cases[] = {
      {"SPI, batch: rejected for ever", 1, true, 4000, false},
      {"SPI, batch: rejected for four and a half minutes", 1, true, 1000, true},
      {"SPI, default: rejected for ten minutes", 1, false, 2250, true},
      {"App, batch: rejected for ever", 2, true, 4000, false},
      {"App, batch: rejected for four and a half minutes", 2, true, 1000, true},
      {"App, default: rejected for ten minutes", 2, false, 2250, true},
      {"SPI, batch: rejected for ever, the tick counter wrapping", 1, true, 4000, false, 0xFFFFFFFFu - 60000},
      {"App, batch: rejected for ever, the tick counter wrapping", 2, true, 4000, false, 0xFFFFFFFFu - 60000},
  };
  for (const RejectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::TestRigOptions options;
    options.device.software = {3, 3};
    options.device.bootLoader = {1, 2};  // generation 1: SPI blocks are resent without limit
    options.device.baud = kSlowBaud;
    options.startTickMs = c.startTickMs;
    options.device.faults.wrongSumAttempts[static_cast<size_t>(c.phase)] = FirstAttempts(c.rejectedAttempts);
    sim::TestRig rig(options);
    rig.console.QueueKeys("yk");
    const BatchOutcome outcome = c.batch ? RunBatch(rig) : BatchOutcome{.status = RunUpgrade(rig.state)};
    const std::string log = rig.LogText();
    const size_t rejections = CountOf(log, "ErrorCode_15");
    if (c.completes) {
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(rig.console.KeyReads(), c.batch ? 1 : 2);
      EXPECT_EQ(rejections, c.rejectedAttempts);
      EXPECT_EQ(rig.state.transfer.blocksResent, c.rejectedAttempts);  // each rejection resent once
      EXPECT_EQ(log.find("ErrorCode_13"), std::string::npos);
      EXPECT_EQ(rig.device.Session().outcome, sim::SessionOutcome::Completed);
      EXPECT_GT(rig.clock.NowUs(), (c.batch ? 4.5 : 10) * kUsPerMinute);
      continue;
    }
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.exitedInsteadOfWaiting);
    EXPECT_EQ(CountOf(log, "ErrorCode_13\n"), 1u);
    const size_t lastRejection = log.rfind("ErrorCode_15");
    ASSERT_NE(lastRejection, std::string::npos);
    EXPECT_EQ(log.substr(log.find('\n', lastRejection) + 1, 13), "ErrorCode_13\n");  // right after it
    EXPECT_TRUE(log.ends_with("Updata" + std::to_string(c.phase) + " Error\n")) << log.substr(log.size() - 200);
    EXPECT_FALSE(rig.state.link.portHandle);
    EXPECT_FALSE(rig.deviceLink->IsOpen());
    // Five minutes of attempts from the block's first send, and no more.
    EXPECT_GT(rig.clock.NowUs(), 5 * kUsPerMinute);
    EXPECT_LT(rig.clock.NowUs(), 6 * kUsPerMinute);
    EXPECT_GT(rejections, 1050u);
    EXPECT_LT(rejections, 1150u);
    EXPECT_EQ(rig.state.transfer.blocksResent, rejections - 1);  // the last rejection is not resent
  }
}

// A slow device that rejects every attempt, answering each 40 s after the
// last (an all-zero block, sum 1): where the phase gives up on its own after
// ten rejections, the batch run ends it exactly as the default run does,
// with the phase's own give-up (BYTE_ABORT, ErrorCode_18) rather than as a
// pulled cable; only where it would resend for ever does the batch run end
// it once five minutes have passed.
TEST(BatchRun, OnlyABlockResentWithoutLimitEndsAfterFiveMinutesOfRejections) {
  const struct {
    const char* name;
    BlockRules rules;
    bool batch;
    bool endsAsPulledCable;
  } cases[] = {
      {"generation 1, BootLoader blocks, default run", kGeneration1Rules.bootBlocks, false, false},
      {"generation 1, BootLoader blocks, batch run", kGeneration1Rules.bootBlocks, true, false},
      {"generation 2, SPI blocks, default run", kGeneration2Rules.spiBlocks, false, false},
      {"generation 2, SPI blocks, batch run", kGeneration2Rules.spiBlocks, true, false},
      {"generation 1, SPI blocks, batch run", kGeneration1Rules.spiBlocks, true, true},
  };
  constexpr uint64_t kAnswerEveryMs = 40000;
  const std::array<uint8_t, 256> block{};
  std::string defaultOutput;  // of the case before, the same rules in the default run
  std::vector<uint8_t> defaultWire;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LinkFixtureState f;
    f.state.options.batchRun = c.batch;
    f.state.transfer.failureCount = 0;
    for (uint64_t attempt = 1; attempt <= 20; ++attempt) {
      if (c.rules.sumBytes == 2) f.port->Arrive(attempt * kAnswerEveryMs, 0x00);
      f.port->Arrive(attempt * kAnswerEveryMs, 0x01);
    }
    EXPECT_FALSE(ResendUntilAccepted(f.state, block, c.rules));
    const std::string output = f.console.Output();
    if (c.endsAsPulledCable) {
      EXPECT_TRUE(output.ends_with("ErrorCode_15\nErrorCode_13\n")) << output;
      EXPECT_FALSE(f.state.link.portHandle);
      EXPECT_GT(f.clock.NowUs(), 300'000'000u);
      EXPECT_LT(f.clock.NowUs(), 360'000'000u);
      continue;
    }
    EXPECT_EQ(output.find("ErrorCode_13"), std::string::npos) << output;
    EXPECT_NE(output.find("ErrorCode_18"), std::string::npos) << output;
    EXPECT_EQ(f.state.transfer.blocksResent, 10u);
    ASSERT_TRUE(f.state.link.portHandle);
    EXPECT_EQ(f.port->written.back() == BYTE_ABORT, c.rules.abortsOnGiveUp);
    if (!c.batch) {
      defaultOutput = output;
      defaultWire = f.port->written;
    } else {
      EXPECT_EQ(output, defaultOutput);
      EXPECT_EQ(f.port->written, defaultWire);
    }
  }
}

// The default run keeps its final key press; the batch run has the same
// output without it.
TEST(BatchRun, TheFinalKeyPressIsLeftOutAndNothingElse) {
  std::string outputs[2];
  int keyReads[2] = {};
  for (bool batch : {false, true}) {
    sim::TestRigOptions options;
    options.device.software = {3, 3};
    options.device.bootLoader = {1, 3};
    sim::TestRig rig(options);
    rig.console.QueueKeys("nk");
    rig.state.options.batchRun = batch;
    EXPECT_EQ(RunUpgrade(rig.state), batch ? 5 : 0);
    outputs[batch] = rig.console.Output();
    keyReads[batch] = rig.console.KeyReads();
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(keyReads[0], 2);
  EXPECT_EQ(keyReads[1], 1);
}

// --yes answers as if Y had been typed: the same console, log and wire as a
// typed Y, and no key read at all in a batch run.
TEST(BatchRun, YesAnswersAsATypedY) {
  std::string outputs[2];
  std::vector<uint8_t> received[2];
  for (bool yes : {false, true}) {
    sim::TestRigOptions options;
    options.device.software = {3, 3};
    options.device.bootLoader = {1, 3};
    options.device.challenge = std::array<uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    sim::TestRig rig(options);
    if (!yes) rig.console.QueueKeys("Y");
    rig.state.options.answerYes = yes;
    EXPECT_EQ(RunBatch(rig).status, 0);
    EXPECT_EQ(rig.console.KeyReads(), yes ? 0 : 1);
    EXPECT_EQ(rig.LogText(), rig.console.Output());
    outputs[yes] = rig.console.Output();
    received[yes] = rig.device.Session().app;
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_NE(outputs[1].find("\nY\n"), std::string::npos);
  EXPECT_EQ(received[0], received[1]);
}

}  // namespace
}  // namespace zr90
