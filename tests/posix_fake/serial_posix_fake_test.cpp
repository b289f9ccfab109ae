// The POSIX serial port against the scripted system: what each failing
// read() and write() makes of the port. A USB-serial adapter pulled out
// fails reads with EIO or ENXIO, which a pseudo-terminal never does; a
// signal (EINTR) or a full buffer (EAGAIN) is no reason to give the port up,
// and a partial write must lose no byte.
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/upgrade_state.h"
#include "fake_system.h"
#include "link/link.h"
#include "link/protocol_bytes.h"
#include "platform/serial_port.h"
#include "tests/rig/scripted_console.h"

namespace zr90 {
namespace {

using posix_fake::Byte;
using posix_fake::EndOfFile;
using posix_fake::Failure;
using posix_fake::Fake;
using posix_fake::ReadStep;
using posix_fake::WriteStep;

// No case waits this long in virtual time; a loop that would wait for ever
// ends there.
constexpr uint64_t kVirtualTimeLimitUs = 3'600'000'000;

std::unique_ptr<SerialPort> OpenLinkPort() {
  posix_fake::Reset();
  Fake().clock.SetTimeLimitUs(kVirtualTimeLimitUs);
  OpenResult opened = PosixSerialOpener().Open("/dev/ttyACM0");
  if (opened.port == nullptr || !opened.port->ConfigureLine(115200) || !opened.port->SetTimeouts(kLinkTimeouts)) {
    return nullptr;
  }
  return std::move(opened.port);
}

uint64_t WaitedMs() { return Fake().clock.NowUs() / 1000; }

struct ReadCase {
  const char* title;
  std::vector<ReadStep> steps;
  bool hungUp;
  int byte;  // -1: the read comes back empty
  bool gone;
  uint32_t lastError;
  size_t reads;      // read() calls
  uint64_t waitedMs;  // of the read's 200 ms
};

// The bytes waiting are what the tty's input queue holds (FIONREAD); a gone
// port has none and asks nothing more.
TEST(PosixFakePort, BytesWaitingAreTheInputQueueUntilThePortIsGone) {
  std::unique_ptr<SerialPort> port = OpenLinkPort();
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->BytesWaiting(), 0U);
  Fake().bytesWaiting = 2;
  EXPECT_EQ(port->BytesWaiting(), 2U);
  Fake().reads.push_back(Failure(EIO));
  EXPECT_EQ(port->ReadOne(200).count, 0U);
  ASSERT_TRUE(port->IsGone());
  const size_t ioctlsBefore = Fake().Count("ioctl");
  EXPECT_EQ(port->BytesWaiting(), 0U);
  EXPECT_EQ(Fake().Count("ioctl"), ioctlsBefore);
}

TEST(PosixFakePort, AFailedReadIsGoneOnlyForTheErrorsOfARemovedDevice) {
  const std::vector<ReadCase> cases = {
      {"EIO", {Failure(EIO)}, false, -1, true, EIO, 1, 0},
      {"ENXIO", {Failure(ENXIO)}, false, -1, true, ENXIO, 1, 0},
      {"EAGAIN, then a byte", {Failure(EAGAIN), Byte(0x5A)}, false, 0x5A, false, 0, 2, 0},
      {"EINTR, then a byte", {Failure(EINTR), Byte(0x5A)}, false, 0x5A, false, 0, 2, 0},
      {"EINTR, then nothing for the whole wait", {Failure(EINTR)}, false, -1, false, 0, 3, 200},
      {"nothing for the whole wait", {}, false, -1, false, 0, 2, 200},
      {"end of file after a hang-up", {}, true, -1, true, EIO, 2, 0},
      {"a byte that came before the hang-up", {Byte(0x5A)}, true, 0x5A, false, 0, 1, 0},
      {"one empty read without a hang-up, then a byte", {EndOfFile(), Byte(0x5A)}, false, 0x5A, false, 0, 2, 0},
      {"one empty read without a hang-up, then nothing", {EndOfFile()}, false, -1, false, 0, 2, 200},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.title);
    std::unique_ptr<SerialPort> port = OpenLinkPort();
    ASSERT_NE(port, nullptr);
    Fake().reads.assign(c.steps.begin(), c.steps.end());
    Fake().hungUp = c.hungUp;

    ReadResult got;
    ASSERT_NO_THROW(got = port->ReadOne(200));
    EXPECT_EQ(got.count, c.byte < 0 ? 0U : 1U);
    if (c.byte >= 0) {
      EXPECT_EQ(got.byte, c.byte);
    }
    EXPECT_EQ(port->IsGone(), c.gone);
    if (c.gone) {
      EXPECT_EQ(port->LastErrorCode(), c.lastError);
    }
    EXPECT_EQ(Fake().Count("read"), c.reads);
    EXPECT_EQ(WaitedMs(), c.waitedMs);
    if (c.gone) {
      // A gone port costs nothing more: no call reaches the system.
      const size_t callsBefore = Fake().calls.size();
      EXPECT_EQ(port->ReadOne(1000).count, 0U);
      EXPECT_FALSE(port->Write(std::vector<uint8_t>{0xAA}).ok);
      EXPECT_EQ(Fake().calls.size(), callsBefore);
    }
  }
}

struct WriteCase {
  const char* title;
  std::vector<WriteStep> steps;
  bool hungUp;
  bool ok;
  size_t written;  // of 4 bytes, and as many on the wire
  bool gone;
  uint32_t lastError;
  uint64_t waitedMs;
};

TEST(PosixFakePort, AFailedWriteIsGoneOnlyForTheErrorsOfARemovedDeviceAndLosesNoByte) {
  const std::vector<WriteCase> cases = {
      {"EIO", {{0, EIO}}, false, false, 0, true, EIO, 0},
      {"ENXIO", {{0, ENXIO}}, false, false, 0, true, ENXIO, 0},
      {"EIO after part of it", {{2, 0}, {0, EIO}}, false, false, 2, true, EIO, 0},
      {"EAGAIN, then room", {{0, EAGAIN}}, false, true, 4, false, 0, 0},
      {"EINTR, then the rest", {{0, EINTR}}, false, true, 4, false, 0, 0},
      {"short writes", {{1, 0}, {2, 0}}, false, true, 4, false, 0, 0},
      {"short writes around EAGAIN and EINTR", {{1, 0}, {0, EAGAIN}, {1, 0}, {0, EINTR}}, false, true, 4, false, 0, 0},
      // The write time-out passes: the caller sends the rest again.
      {"a short write, then no room for 500 ms", {{1, 0}, {0, EAGAIN}, {0, EAGAIN}}, false, true, 1, false, 0, 500},
      {"a hang-up while waiting for room", {{0, EAGAIN}}, true, false, 0, true, EIO, 0},
  };
  const std::vector<uint8_t> bytes = {0x11, 0x22, 0x33, 0x44};
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.title);
    std::unique_ptr<SerialPort> port = OpenLinkPort();
    ASSERT_NE(port, nullptr);
    Fake().writes.assign(c.steps.begin(), c.steps.end());
    Fake().hungUp = c.hungUp;

    WriteResult wrote;
    ASSERT_NO_THROW(wrote = port->Write(bytes));
    EXPECT_EQ(wrote.ok, c.ok);
    EXPECT_EQ(wrote.written, c.written);
    EXPECT_EQ(Fake().wire, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(c.written)));
    EXPECT_EQ(port->IsGone(), c.gone);
    if (c.gone) {
      EXPECT_EQ(port->LastErrorCode(), c.lastError);
    }
    EXPECT_EQ(WaitedMs(), c.waitedMs);
  }
}

struct WaitCase {
  const char* title;
  bool timeLimitArmed;
  std::function<int(UpgradeState&)> read;
};

// The byte primitives over a port whose adapter was pulled out: every kind
// of wait ends at once with one ErrorCode_13, and nothing after it waits,
// writes or prints again.
TEST(PosixFakePort, EveryWaitEndsAtOnceWhenAReadFailsWithARemovedDevice) {
  const std::vector<WaitCase> waits = {
      {"without limit", true, [](UpgradeState& s) { return ReadByteNoLimit(s); }},
      {"60-second read", true, [](UpgradeState& s) { return ReadByte(s); }},
      {"30-second read", true, [](UpgradeState& s) { return ReadByteWithin(s, 30); }},
      {"read with the limits off", false, [](UpgradeState& s) { return ReadByte(s); }},
  };
  for (const int error : {EIO, ENXIO}) {
    for (const WaitCase& c : waits) {
      SCOPED_TRACE(std::string(c.title) + ", errno " + std::to_string(error));
      std::unique_ptr<SerialPort> port = OpenLinkPort();
      ASSERT_NE(port, nullptr);
      Fake().reads = {Failure(error)};
      sim::ScriptedConsole console;
      UpgradeState state;
      state.platform.clock = &Fake().clock;
      state.platform.console = &console;
      state.link.timeLimitArmed = c.timeLimitArmed;
      state.link.portHandle = std::move(port);

      int got = 0;
      ASSERT_NO_THROW(got = c.read(state));
      EXPECT_EQ(got, kTimedOut);
      EXPECT_EQ(WaitedMs(), 0U);
      EXPECT_EQ(Fake().Count("read"), 1U);
      SendCommand(state, BYTE_FAIL);
      sendBuf(state, std::vector<uint8_t>(256, 0x11), true);
      EXPECT_EQ(console.Output(), "ErrorCode_13\n");
      EXPECT_EQ(console.KeyReads(), 0);
      EXPECT_TRUE(Fake().wire.empty());
    }
  }
}

struct SendCase {
  const char* title;
  size_t size;
  std::vector<WriteStep> steps;
};

// A port that takes part of a block, or nothing for longer than the write
// time-out, still gets every byte once and in order, without an error line.
TEST(PosixFakePort, SendingLosesNoByteOnShortAndBlockedWrites) {
  const std::vector<SendCase> cases = {
      {"a command byte after 500 ms without room", 1, {{0, EAGAIN}, {0, EAGAIN}, {0, EINTR}}},
      {"a command byte after a signal", 1, {{0, EINTR}}},
      {"a block in pieces, 500 ms without room between them",
       600,
       {{100, 0}, {0, EAGAIN}, {0, EAGAIN}, {77, 0}, {0, EINTR}, {0, EAGAIN}, {300, 0}}},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.title);
    std::unique_ptr<SerialPort> port = OpenLinkPort();
    ASSERT_NE(port, nullptr);
    Fake().writes.assign(c.steps.begin(), c.steps.end());
    sim::ScriptedConsole console;
    UpgradeState state;
    state.platform.clock = &Fake().clock;
    state.platform.console = &console;
    state.link.timeLimitArmed = true;
    state.link.portHandle = std::move(port);
    std::vector<uint8_t> block(c.size);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);

    if (c.size == 1) {
      ASSERT_NO_THROW(SendCommand(state, block[0]));
    } else {
      ASSERT_NO_THROW(sendBuf(state, block, true));
    }
    EXPECT_EQ(Fake().wire, block);
    EXPECT_EQ(state.link.bytesSent, c.size);
    EXPECT_EQ(console.Output(), "");
    EXPECT_FALSE(state.link.portHandle->IsGone());
  }
}

}  // namespace
}  // namespace zr90
