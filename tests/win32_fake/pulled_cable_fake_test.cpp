// A pulled cable as the byte primitives meet it through the Windows port: a
// driver that keeps reading nothing after the removal (as Wine does), asked
// by ClearCommError after half a second. Every kind of wait ends with -1 and
// one ErrorCode_13, and nothing after it waits or prints again.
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
#include "tests/rig/virtual_clock.h"

namespace zr90 {
namespace {

using win32_fake::Fake;

struct WaitCase {
  const char* title;
  bool timeLimitArmed;
  std::function<int(UpgradeState&)> read;
};

TEST(Win32PulledCable, EveryWaitEndsWithinHalfASecondWithOneErrorCode13) {
  const std::vector<WaitCase> cases = {
      {"without limit", true, [](UpgradeState& s) { return ReadByteNoLimit(s); }},
      {"60-second read", true, [](UpgradeState& s) { return ReadByte(s); }},
      {"30-second read", true, [](UpgradeState& s) { return ReadByteWithin(s, 30); }},
      {"read with the limits off", false, [](UpgradeState& s) { return ReadByte(s); }},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.title);
    win32_fake::Reset();
    Fake().clears = {{true, 0, 0}, {false, 0, ERROR_NOT_READY}};  // pulled between two asks
    sim::VirtualClock clock;
    sim::ScriptedConsole console;
    UpgradeState state;
    state.platform.clock = &clock;
    state.platform.console = &console;
    state.link.timeLimitArmed = c.timeLimitArmed;
    state.link.portHandle = Win32SerialOpener().Open("COM3").port;
    ASSERT_TRUE(state.link.portHandle->SetTimeouts(kLinkTimeouts));

    EXPECT_EQ(c.read(state), -1);
    EXPECT_GE(Fake().tick, 1000U);
    EXPECT_LE(Fake().tick, 1002U);
    SendCommand(state, BYTE_FAIL);
    const std::vector<uint8_t> block(256, 0x11);
    sendBuf(state, block, true);
    EXPECT_EQ(console.Output(), "ErrorCode_13\n");
    EXPECT_EQ(console.KeyReads(), 0);
    EXPECT_TRUE(Fake().wire.empty());
  }
}

}  // namespace
}  // namespace zr90
