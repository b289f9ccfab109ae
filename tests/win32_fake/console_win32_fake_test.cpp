// The Windows console against the scripted system: the input mode while the
// tool runs and on every way out, the keys a console gives, redirected
// output with the run log's line ends, and the window a double-click opened.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_system.h"
#include "base/console.h"
#include "platform/console.h"

namespace zr90 {
namespace {

using win32_fake::Fake;

// The input mode before the console exists, the single mode set while it lives, and the mode set
// when it goes away.
struct ModeCase {
  const char* title;
  DWORD atStart;
  DWORD whileRunning;
  DWORD restored;
};

// Running mode is the start mode without bit 0x40 (QuickEdit) and with 0x80 (extended flags). So
// 0x07 runs as 0x87, and the restore keeps 0x87.
const std::vector<ModeCase> kModeCases = {
    {"Windows 10 default, QuickEdit on", 0x1F7, 0x1B7, 0x1F7},
    {"QuickEdit already off", 0x1B7, 0x1B7, 0x1B7},
    {"extended flags not reported", 0x07, 0x87, 0x87},
};

// The constructor sets the running mode once and installs a control handler; the destructor adds
// the restore mode as a second entry.
TEST(ConsoleWin32Fake, QuickEditIsOffWhileRunningAndTheStartModeComesBackAtTheEnd) {
  for (const ModeCase& c : kModeCases) {
    SCOPED_TRACE(c.title);
    win32_fake::Reset();
    Fake().inputIsConsole = true;
    Fake().inputMode = c.atStart;
    {
      SystemConsole console;
      EXPECT_EQ(Fake().inputModesSet, std::vector<DWORD>{c.whileRunning});
      EXPECT_NE(Fake().ctrlHandler, nullptr);
    }
    EXPECT_EQ(Fake().inputModesSet, (std::vector<DWORD>{c.whileRunning, c.restored}));
  }
}

// Every control event ends through ProcessExit with 130 after the restore mode was the last one
// set.
TEST(ConsoleWin32Fake, EveryWayOutRestoresTheModeAndEndsWithStatus130) {
  for (const ModeCase& c : kModeCases) {
    for (const DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
      SCOPED_TRACE(std::string(c.title) + ", event " + std::to_string(event));
      win32_fake::Reset();
      Fake().inputIsConsole = true;
      Fake().inputMode = c.atStart;
      SystemConsole console;
      ASSERT_NE(Fake().ctrlHandler, nullptr);
      std::optional<UINT> status;
      try {
        Fake().ctrlHandler(event);
      } catch (const win32_fake::ProcessExit& exit) {
        status = exit.code;
      }
      EXPECT_EQ(status, std::optional<UINT>(130));
      EXPECT_EQ(Fake().inputModesSet.back(), c.restored);
    }
  }
}

// Runs after the C runtime's other exit handlers, which were registered later.
void ReportTheLastInputModeSet() {
  // Prints the final mode to stderr, where the death test matches it.
  std::fprintf(stderr, "last input mode set: %X\n", static_cast<unsigned>(Fake().inputModesSet.back()));
}

// A batch run that ends in a fatal error leaves through std::exit, which
// destroys no console object: the start mode must still come back.
TEST(ConsoleWin32FakeDeathTest, AnExitThroughTheCRuntimeRestoresTheStartMode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no exit handlers of earlier tests
  // The child exits with 3 while the console is still alive, so no destructor runs. Seeing 1F7
  // shows the start mode was set again during exit anyway.
  EXPECT_EXIT(
      {
        win32_fake::Reset();
        Fake().inputIsConsole = true;
        Fake().inputMode = 0x1F7;
        std::atexit(ReportTheLastInputModeSet);
        SystemConsole console;
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "last input mode set: 1F7\n");
}

// After Reset neither end is a console: no mode is set or restored, yet a handler is installed and
// Ctrl-C still ends the process.
TEST(ConsoleWin32Fake, OutputAndInputThatAreNoConsoleKeepTheirModesAndCtrlCStillEnds) {
  win32_fake::Reset();
  SystemConsole console;
  EXPECT_TRUE(Fake().inputModesSet.empty());
  ASSERT_NE(Fake().ctrlHandler, nullptr);
  EXPECT_THROW(Fake().ctrlHandler(CTRL_C_EVENT), win32_fake::ProcessExit);
  EXPECT_TRUE(Fake().inputModesSet.empty());
}

struct KeyCase {
  const char* title;
  std::vector<int> typed;  // what _getch gives
  int key;                 // what ReadKey returns; -2: the tool ends with 130
  size_t left;
};

// A 0xE0 or 0x00 prefix and its scan code are consumed together as kKeyWithoutCharacter, even when
// the scan code is 'N'. A 0x03 ends the tool with 130, leaving 'y' unread; no keys gives -1.
TEST(ConsoleWin32Fake, KeysFromAConsoleWindow) {
  const std::vector<KeyCase> cases = {
      {"a letter", {'y', 'n'}, 'y', 1},
      {"a Big5 byte", {0xA4}, 0xA4, 0},
      {"an arrow: 0xE0 and its scan code are one key", {0xE0, 'H', 'n'}, kKeyWithoutCharacter, 1},
      {"a function key: 0x00 and its scan code", {0x00, 0x3B}, kKeyWithoutCharacter, 0},
      {"an extended key whose scan code is N", {0xE0, 'N'}, kKeyWithoutCharacter, 0},
      {"the console's input has ended", {}, -1, 0},
      {"Ctrl-C ends the tool", {0x03, 'y'}, -2, 1},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.title);
    win32_fake::Reset();
    Fake().inputIsConsole = true;
    Fake().keys.assign(c.typed.begin(), c.typed.end());
    SystemConsole console;
    int key = 0;
    try {
      key = console.ReadKey();
    } catch (const win32_fake::ProcessExit& exit) {
      EXPECT_EQ(exit.code, 130U);
      EXPECT_EQ(Fake().inputModesSet.back(), 0x1F7U);  // restored before the end
      key = -2;
    }
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(Fake().keys.size(), c.left);
  }
}

TEST(ConsoleWin32Fake, RedirectedInputGivesOneByteAtATimeThenItsEnd) {
  win32_fake::Reset();
  // Piped bytes come back unchanged, one per read, 0x03 and 0xE0 included, then -1 at the end.
  Fake().pipedInput = std::string("y\x03\xE0", 3);
  SystemConsole console;
  EXPECT_EQ(console.ReadKey(), 'y');
  EXPECT_EQ(console.ReadKey(), 0x03);  // a byte in a file, not a Ctrl-C
  EXPECT_EQ(console.ReadKey(), 0xE0);
  EXPECT_EQ(console.ReadKey(), -1);
}

// Redirected, each \n becomes \r\n even after a \r already there, giving \r\r\n, and Big5 bytes
// pass through. A console window gets UTF-16 text with the line ends untouched and no output
// bytes.
TEST(ConsoleWin32Fake, RedirectedOutputHasTheRunLogsLineEndsAndAConsoleWindowItsOwn) {
  const std::string big5Upgrade = "\xA4\xC9\xAF\xC5";
  const std::string text = "<<ZR90 " + big5Upgrade + ",V1.7>>\n\nUpdated 37%\n\tCOM3\r\n";
  win32_fake::Reset();
  SystemConsole redirected;
  redirected.Write(text);
  EXPECT_EQ(Fake().outputBytes, "<<ZR90 " + big5Upgrade + ",V1.7>>\r\n\r\nUpdated 37%\r\n\tCOM3\r\r\n");

  win32_fake::Reset();
  Fake().outputIsConsole = true;
  SystemConsole window;
  window.Write(text);
  EXPECT_EQ(Fake().outputBytes, "");
  EXPECT_EQ(Fake().consoleText, u"<<ZR90 升級,V1.7>>\n\nUpdated 37%\n\tCOM3\r\n");
}

// Only one attached process with console input makes it print the prompt and take the queued
// space; every other case leaves the key and the window untouched.
TEST(ConsoleWin32Fake, AWindowOpenedForTheToolAloneWaitsForAKey) {
  struct HoldCase {
    DWORD processes;
    bool inputIsConsole;
    bool waits;
  };
  for (const HoldCase& c : {HoldCase{1, true, true}, HoldCase{2, true, false}, HoldCase{1, false, false},
                            HoldCase{0, false, false}}) {
    SCOPED_TRACE(std::to_string(c.processes) + (c.inputIsConsole ? " console" : " redirected"));
    win32_fake::Reset();
    Fake().consoleProcesses = c.processes;
    Fake().inputIsConsole = c.inputIsConsole;
    Fake().outputIsConsole = true;
    Fake().keys = {' '};
    HoldOwnWindowForAKey();
    EXPECT_EQ(Fake().keys.empty(), c.waits);
    EXPECT_EQ(Fake().consoleText, c.waits ? u"\nPress any key to close this window.\n" : u"");
  }
}

}  // namespace
}  // namespace zr90
