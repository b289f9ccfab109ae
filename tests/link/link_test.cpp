// The byte primitives on a virtual clock: limits and their strict bounds,
// the wrap of the tick counter, the switches, partial block writes, and a
// port that went away.
#include <gtest/gtest.h>

#include <array>

#include "link/link.h"
#include "link/protocol_bytes.h"
#include "tests/rig/link_fakes.h"
#include "ui/output.h"

namespace zr90 {
namespace {

using testing::LinkFixtureState;

struct ReadLimitCase {
  const char* name;
  uint64_t arrivalMs;
  int expected;
};

// ReadByte's limit is 60000 ms and includes its bound. A byte at 10 ms or at exactly 60000 ms
// comes back as 0x42. One at 60001 ms makes the read return -1, raise linkFault and print
// ErrorCode_13.
TEST(ReadByte, LimitIsStrict) {
  const ReadLimitCase cases[] = {
      {"well in time", 10, 0x42},
      {"exactly 60000 ms is still in time", 60000, 0x42},
      {"60001 ms is late and the byte is lost", 60001, -1},
  };
  for (const ReadLimitCase& c : cases) {
    // Each case gets a fresh fixture, so the clock, the port, the console and the fault flag start
    // over every time.
    LinkFixtureState f;
    f.port->Arrive(c.arrivalMs, 0x42);
    EXPECT_EQ(ReadByte(f.state), c.expected) << c.name;
    EXPECT_EQ(f.state.link.linkFault, c.expected == -1) << c.name;
    EXPECT_EQ(f.console.Output(), c.expected == -1 ? "ErrorCode_13\n" : "") << c.name;
    if (c.expected == -1) {
      // The late byte was consumed by the read that ran out of time.
      f.state.link.timeLimitArmed = false;
      // With the limit disarmed, a byte 200 s out is still waited for. Getting 0x43 back, not
      // 0x42, shows the late byte is no longer in the port.
      f.port->Arrive(200000, 0x43);
      EXPECT_EQ(ReadByte(f.state), 0x43);
    }
  }
}

// ReadByteWithin takes its limit as an argument in seconds, with the same inclusive bound as
// ReadByte: 5 allows a byte at 5000 ms and loses one at 5001 ms.
TEST(ReadByteWithin, UsesItsOwnLimit) {
  LinkFixtureState f;
  f.port->Arrive(5000, 1);
  EXPECT_EQ(ReadByteWithin(f.state, 5), 1);
  LinkFixtureState late;
  late.port->Arrive(5001, 1);
  EXPECT_EQ(ReadByteWithin(late.state, 5), -1);
  // NowUs counts microseconds, so 5001000 is 5001 ms. The failed read stopped at the first moment
  // past its limit and did not sleep on.
  EXPECT_EQ(late.clock.NowUs(), 5001000u);
}

// The tick counter starts 100 ms below its 32-bit top and wraps during the wait. The limit is
// still 60000 ms from the start: a byte at 59000 ms arrives in time and one at 60001 ms is late.
TEST(ReadByte, TickCounterWrapDoesNotShortenTheWait) {
  LinkFixtureState f(0xFFFFFFFFu - 100);  // wraps 100 ms into the wait
  f.port->Arrive(59000, 7);
  EXPECT_EQ(ReadByte(f.state), 7);
  LinkFixtureState late(0xFFFFFFFFu - 100);
  late.port->Arrive(60001, 7);
  EXPECT_EQ(ReadByte(late.state), -1);
  EXPECT_EQ(late.clock.NowUs(), 60001000u);
}

// With timeLimitArmed false, neither ReadByte nor ReadByteWithin gives up. Bytes one and two hours
// out are returned, with no message and no fault.
TEST(ReadByte, NoLimitWhileTheLimitsAreOff) {
  {
    LinkFixtureState f;
    f.state.link.timeLimitArmed = false;
    f.port->Arrive(3'600'000, 9);  // an hour later
    EXPECT_EQ(ReadByte(f.state), 9);
    f.port->Arrive(7'200'000, 8);
    EXPECT_EQ(ReadByteWithin(f.state, 5), 8);
    EXPECT_EQ(f.console.Output(), "");
    EXPECT_FALSE(f.state.link.linkFault);
  }
}

// No byte arrives, so the read runs out its limit. quietErrors keeps ErrorCode_13 off the console,
// but linkFault is raised all the same.
TEST(ReadByte, QuietErrorsSilenceTheMessageButRaiseTheFault) {
  LinkFixtureState f;
  f.state.link.quietErrors = true;
  EXPECT_EQ(ReadByte(f.state), -1);
  EXPECT_TRUE(f.state.link.linkFault);
  EXPECT_EQ(f.console.Output(), "");
}

// A byte 30 s away costs at most two port reads, so the wait sleeps until data can come instead of
// polling the port.
TEST(ReadByte, SleepsRatherThanSpins) {
  LinkFixtureState f;
  f.port->Arrive(30000, 1);
  EXPECT_EQ(ReadByte(f.state), 1);
  EXPECT_LE(f.port->reads, 2);
}

TEST(SendCommand, RetriesAFailingPortUntilTheLimit) {
  LinkFixtureState f;
  // The hook stands in for the port's write. Advancing the virtual clock inside it makes each
  // failed attempt cost 500 ms.
  f.port->writeHook = [&](std::span<const uint8_t>) {
    f.clock.Advance(500'000);  // each attempt gives up after the write time-out
    return WriteResult{false, 0};
  };
  // The attempts run at 500, 1000, up to 4000 ms without passing the 4000 ms limit. SendCommand
  // prints one WriteFile error line per attempt and ErrorCode_14 once at the end.
  SendCommand(f.state, BYTE_FAIL);
  EXPECT_TRUE(f.state.link.linkFault);
  // Nine attempts: 4500 ms is the first reading past 4000 ms.
  EXPECT_EQ(f.port->writeCalls, 9);
  std::string expected;
  for (int i = 0; i < 9; ++i) expected += "SendCommand:: WriteFile error\n";
  expected += "ErrorCode_14,238\n";
  EXPECT_EQ(f.console.Output(), expected);
}

// The per-attempt WriteFile error line goes to the console only. With a run log open, two failures
// and then a success leave the log file empty.
TEST(SendCommand, ConsoleOnlyLineNeverReachesTheLog) {
  const std::string logPath = ::testing::TempDir() + "link_test_log.txt";
  LinkFixtureState f;
  f.state.options.logPath = logPath;
  OpenRunLog(f.state);
  // Without an open log, the empty-file check below would prove nothing, so the test stops here.
  ASSERT_TRUE(f.state.output.runLog);
  int attempts = 0;
  f.port->writeHook = [&](std::span<const uint8_t> bytes) {
    f.clock.Advance(1000);
    // Attempts 1 and 2 fail and the third writes every byte, 3 ms in all, well inside the limit.
    return ++attempts < 3 ? WriteResult{false, 0} : WriteResult{true, bytes.size()};
  };
  SendCommand(f.state, BYTE_OK);
  EXPECT_EQ(f.port->written, std::vector<uint8_t>{BYTE_OK});
  EXPECT_FALSE(f.state.link.linkFault);
  // Releasing runLog ends the run's hold on the file before it is read back.
  f.state.output.runLog.reset();
  std::FILE* log = std::fopen(logPath.c_str(), "rb");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(std::fgetc(log), EOF);
  std::fclose(log);
  EXPECT_EQ(f.console.Output(), "SendCommand:: WriteFile error\nSendCommand:: WriteFile error\n");
}

// A successful write that took 4001 ms still counts as late. SendCommand judges the elapsed time
// before the result, so the byte is out and linkFault is raised as well.
TEST(SendCommand, TimeTestComesBeforeSuccess) {
  LinkFixtureState f;
  f.port->writeHook = [&](std::span<const uint8_t> bytes) {
    f.clock.Advance(4001'000);
    return WriteResult{true, bytes.size()};
  };
  SendCommand(f.state, BYTE_OK);
  EXPECT_EQ(f.port->written.size(), 1u);  // the byte went out
  EXPECT_TRUE(f.state.link.linkFault);        // and still counts as late
  EXPECT_EQ(f.console.Output(), "ErrorCode_14,170\n");
}

// The port takes at most 100 bytes per write, so the 256-byte block goes out in writes of 100, 100
// and 56. sendBuf keeps writing the remainder until all of it is sent, in order.
TEST(SendBuf, FinishesABlockOverPartialWrites) {
  LinkFixtureState f;
  f.port->writeHook = [](std::span<const uint8_t> bytes) {
    return WriteResult{true, std::min<size_t>(100, bytes.size())};
  };
  std::array<uint8_t, 256> block{};
  // The values 0..255 are all distinct, so any lost, repeated or reordered byte shows in written.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
  sendBuf(f.state, block, false);
  EXPECT_EQ(f.port->writeCalls, 3);
  EXPECT_EQ(f.port->written, std::vector<uint8_t>(block.begin(), block.end()));
}

// One failed write prints a single sendBuf error line, and the next attempt still delivers the
// whole block. A key is read only when waitKey is true.
TEST(SendBuf, WriteErrorPrintsAndWaitsForAKeyOnlyWhenAsked) {
  for (bool waitKey : {false, true}) {
    LinkFixtureState f;
    int calls = 0;
    f.port->writeHook = [&](std::span<const uint8_t> bytes) {
      return ++calls == 1 ? WriteResult{false, 56} : WriteResult{true, bytes.size()};
    };
    std::array<uint8_t, 256> block{};
    sendBuf(f.state, block, waitKey);
    EXPECT_EQ(f.port->written.size(), 256u);
    EXPECT_EQ(f.console.Output(), "sendBuf: WriteFile error\n");
    EXPECT_EQ(f.console.KeyReads(), waitKey ? 1 : 0);
  }
}

// Starting 10 ms below the wrap, WaitSeconds(3) returns at 3001 ms, the first millisecond past
// 3000. The wait is strictly longer than the seconds and is not cut short by the wrap.
TEST(WaitSeconds, WaitsStrictlyMoreThanTheSeconds) {
  LinkFixtureState f(0xFFFFFFFFu - 10);
  WaitSeconds(f.state, 3);
  EXPECT_EQ(f.clock.NowUs(), 3001'000u);
}

struct StallCase {
  const char* name;
  uint32_t startTickMs;
  bool batch;
  uint64_t elapsedMs;
  bool stalled;
};

// Only a batch run gives up, and only once more than five minutes have
// passed, however the tick counter wraps in between.
TEST(BatchStall, CountsOnlyMoreThanFiveMinutesAndOnlyInABatchRun) {
  constexpr uint32_t kNearWrap = 0xFFFFFFFFu - 100000;  // wraps 100 s after the start
  // Worked wrap: kNearWrap plus 100001 ms puts the tick at 0, far below the start, yet it counts
  // as 100001 ms and is no stall.
  const StallCase cases[] = {
      {"batch, exactly five minutes", 0, true, 300000, false},
      {"batch, one millisecond more", 0, true, 300001, true},
      {"batch, before the wrap", kNearWrap, true, 60000, false},
      {"batch, just after the wrap", kNearWrap, true, 100001, false},
      {"batch, across the wrap, exactly five minutes", kNearWrap, true, 300000, false},
      {"batch, across the wrap, one millisecond more", kNearWrap, true, 300001, true},
      {"default run, an hour", 0, false, 3'600'000, false},
      {"default run, an hour across the wrap", kNearWrap, false, 3'600'000, false},
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.name);
    LinkFixtureState f(c.startTickMs);
    f.state.options.batchRun = c.batch;
    // The start is a tick reading taken before the clock moves, as a waiting caller would record
    // it.
    const uint32_t start = f.clock.TickMs();
    f.clock.Advance(c.elapsedMs * 1000);
    EXPECT_EQ(BatchStalledSince(f.state, start), c.stalled);
  }
}

// A read without limit in a batch run: a byte after five minutes of silence
// still counts; after more than that (the next second's look) the port is
// closed as a pulled cable, also when the tick counter wraps in the wait.
TEST(BatchStall, AReadWithoutLimitEndsAfterFiveMinutesOfSilence) {
  // kTimedOut is what ReadByteNoLimit returns when a batch stall ends the read.
  const struct {
    const char* name;
    uint32_t startTickMs;
    uint64_t arrivalMs;
    int expected;
  } cases[] = {
      {"a byte at five minutes", 0, 300000, 0x5A},
      {"a byte after the next look", 0, 301001, kTimedOut},
      {"across the wrap, a byte at five minutes", 0xFFFFFFFFu - 100000, 300000, 0x5A},
      {"across the wrap, a byte after the next look", 0xFFFFFFFFu - 100000, 301001, kTimedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkFixtureState f(c.startTickMs);
    f.state.options.batchRun = true;
    f.port->Arrive(c.arrivalMs, 0x5A);
    EXPECT_EQ(ReadByteNoLimit(f.state), c.expected);
    const bool ended = c.expected == kTimedOut;
    // The port handle is closed only in the cases where the read ended by stall.
    EXPECT_EQ(static_cast<bool>(f.state.link.portHandle), !ended);
    EXPECT_EQ(f.console.Output(), ended ? "ErrorCode_13\n" : "");
    // The silence is checked once a second. At 300 s exactly five minutes is no stall, at 301 s it
    // is, so the clock never passes 301 s and a byte at 301001 ms is never seen.
    EXPECT_LE(f.clock.NowUs(), 301'000'000u);
  }
}

// Once the port is gone, every read and write fails at once, even with limits off. ErrorCode_13 is
// printed once across all five calls, no key is read, and under 1000 µs of virtual time pass.
TEST(GonePort, ReadsFailAtOnceAndReportOnce) {
  LinkFixtureState f;
  f.port->gone = true;
  f.state.link.timeLimitArmed = false;  // even without limits nothing waits for ever
  EXPECT_EQ(ReadByte(f.state), -1);
  EXPECT_EQ(ReadByteNoLimit(f.state), -1);
  EXPECT_EQ(ReadByteWithin(f.state, 60), -1);
  SendCommand(f.state, BYTE_OK);
  std::array<uint8_t, 256> block{};
  sendBuf(f.state, block, true);
  EXPECT_TRUE(f.state.link.linkFault);
  EXPECT_EQ(f.console.Output(), "ErrorCode_13\n");
  EXPECT_EQ(f.console.KeyReads(), 0);
  EXPECT_LT(f.clock.NowUs(), 1000u);
}

// Only the first sendBuf reaches the port. The second sees it gone and writes nothing,
// ErrorCode_13 appears once, and no key is read although waitKey is true.
TEST(GonePort, AWriteThatFindsThePortGoneIsReportedOnceWithoutAKeyWait) {
  LinkFixtureState f;
  int writes = 0;
  f.port->writeHook = [&](std::span<const uint8_t>) {
    ++writes;
    f.port->gone = true;
    return WriteResult{false, 0};
  };
  std::array<uint8_t, 256> block{};
  sendBuf(f.state, block, true);
  sendBuf(f.state, block, true);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(f.console.Output(), "sendBuf: WriteFile error\nErrorCode_13\n");
  EXPECT_EQ(f.console.KeyReads(), 0);
}

}  // namespace
}  // namespace zr90
