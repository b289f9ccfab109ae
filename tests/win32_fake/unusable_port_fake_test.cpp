// A port that cannot be used, as the Windows port meets it: the search over
// one named COM port whose open or set-up fails with a system error code
// ends with the failure screen and a line naming the port and why, after
// about one pass a second rather than a spin.
#include <string>

#include <gtest/gtest.h>

#include "base/port_list.h"
#include "base/upgrade_state.h"
#include "fake_system.h"
#include "link/discovery.h"
#include "platform/serial_port.h"
#include "tests/rig/scripted_console.h"
#include "tests/rig/virtual_clock.h"
#include "ui/catalogue.h"

namespace zr90 {
namespace {

using win32_fake::Fake;

struct CodeCase {
  const char* title;
  bool opens;    // CreateFileA succeeds; GetCommState then fails
  DWORD error;
  const char* line;
};

TEST(Win32UnusablePort, EachSystemErrorEndsInALineNamingThePortAndItsReason) {
  const CodeCase cases[] = {
      {"not found (2)", false, ERROR_FILE_NOT_FOUND, "Port COM99 could not be used: it does not exist.\n"},
      {"no such path (3)", false, ERROR_PATH_NOT_FOUND, "Port COM99 could not be used: it does not exist.\n"},
      {"access denied (5): another program holds it", false, ERROR_ACCESS_DENIED,
       "Port COM99 is in use: another program holds it. Close that program, then start the upgrade again.\n"},
      {"sharing violation (32)", false, ERROR_SHARING_VIOLATION,
       "Port COM99 is in use: another program holds it. Close that program, then start the upgrade again.\n"},
      {"any other open error: its code", false, ERROR_GEN_FAILURE,
       "Port COM99 could not be opened (system error 31).\n"},
      {"opens, but its settings cannot be read (a Wine port whose target is gone)", true,
       ERROR_INVALID_FUNCTION, "Port COM99 could not be used: its line settings could not be set (system error 1).\n"},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.title);
    win32_fake::Reset();
    for (int i = 0; i < 100; ++i) {
      if (c.opens) {
        Fake().getCommState.push_back({false, c.error});
      } else {
        Fake().opens.push_back({false, c.error});
      }
    }
    sim::VirtualClock clock;
    sim::ScriptedConsole console;
    Win32SerialOpener opener;
    FixedPortLister ports({"COM99"});
    UpgradeState state;
    state.platform = {&clock, &console, &opener, &ports, nullptr};
    state.output.Language = kLanguageEnglish;
    state.output.OutputMode = kOutputNormal;
    state.options.batchRun = true;
    FillMessageCatalogue(state);

    EXPECT_FALSE(FindDevicePort(state));
    const std::string output = console.Output();
    EXPECT_TRUE(output.ends_with("\n" + std::string(56, '=') + "\n" + c.line)) << output;
    // A five-second budget: a pass a second, not thousands of tries.
    EXPECT_GE(Fake().openedNames.size(), c.opens ? 10U : 5U);
    EXPECT_LE(Fake().openedNames.size(), c.opens ? 14U : 7U);
    EXPECT_EQ(Fake().openedNames.front(), "COM99");
  }
}

}  // namespace
}  // namespace zr90
