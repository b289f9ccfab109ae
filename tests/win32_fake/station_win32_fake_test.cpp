// The Windows side of --station against the scripted system: children in a
// process group of their own (out of reach of the console's Ctrl-C), ended
// runs found without waiting, their standard error read after their end,
// Ctrl-Break to interrupt one; Ctrl-C and Ctrl-Break counted as stop
// requests ahead of the console's own handler; ports present by DOS name.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>

#include "fake_system.h"
#include "platform/child_processes.h"
#include "platform/console.h"
#include "platform/station_system.h"

namespace zr90 {
namespace {

using win32_fake::Fake;

class StationWin32 : public testing::Test {
 protected:
  void SetUp() override { win32_fake::Reset(); }
  void TearDown() override { win32_fake::Reset(); }

  static std::unique_ptr<ChildProcesses> Started(size_t count, ChildInterrupts interrupts) {
    std::unique_ptr<ChildProcesses> children = SystemChildProcesses("C:/zr90/zr90-upgrade.exe", interrupts);
    for (size_t i = 0; i < count; ++i) {
      EXPECT_TRUE(children->Start({"--batch", "--port", "COM" + std::to_string(i + 1)}));
    }
    return children;
  }
};

TEST_F(StationWin32, AStationsChildrenStartInAProcessGroupOfTheirOwn) {
  const auto station = Started(1, ChildInterrupts::kPassedOn);
  const auto bench = Started(1, ChildInterrupts::kWithThisProcess);
  ASSERT_EQ(Fake().children.size(), 2u);
  EXPECT_EQ(Fake().children[0].creationFlags, static_cast<DWORD>(CREATE_NEW_PROCESS_GROUP));
  EXPECT_EQ(Fake().children[1].creationFlags, 0u);
  EXPECT_TRUE(Fake().children[0].commandLine.starts_with(L"\"C:/zr90/zr90-upgrade.exe\" "));
}

// The live view reads a run's lines while it runs: an empty pipe would
// block ReadFile, so only what PeekNamedPipe shows is read, and a line cut
// in two waits for its end.
TEST_F(StationWin32, ARunsWholeLinesAreReadWhileItRunsWithoutWaiting) {
  const auto children = Started(1, ChildInterrupts::kPassedOn);
  std::string& pipe = Fake().pipes[Fake().children[0].errorPipe].bytes;
  std::string line;
  EXPECT_FALSE(children->ReadErrorLineIfReady(0, line));
  pipe = "zr90-phase 1 started\r\nzr90-progr";
  ASSERT_TRUE(children->ReadErrorLineIfReady(0, line));
  EXPECT_EQ(line, "zr90-phase 1 started");
  EXPECT_FALSE(children->ReadErrorLineIfReady(0, line));
  pipe += "ess 47\r\n";
  ASSERT_TRUE(children->ReadErrorLineIfReady(0, line));
  EXPECT_EQ(line, "zr90-progress 47");
  EXPECT_FALSE(children->ReadErrorLineIfReady(0, line));
  pipe += "zr90-wa";
  EXPECT_FALSE(children->ReadErrorLineIfReady(0, line));
  win32_fake::EndChild(0, 0, "it 15987\r\nlast\r\n");
  EXPECT_EQ(children->TakeEnded(), (std::pair<size_t, int>{0, 0}));
  ASSERT_TRUE(children->ReadErrorLine(0, line));
  EXPECT_EQ(line, "zr90-wait 15987");
  ASSERT_TRUE(children->ReadErrorLine(0, line));
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(children->ReadErrorLine(0, line));
}

TEST_F(StationWin32, EndedRunsAreFoundWithoutWaitingAndTheirErrorOutputReadAfterwards) {
  const auto children = Started(3, ChildInterrupts::kPassedOn);
  EXPECT_EQ(children->TakeEnded(), std::nullopt);
  win32_fake::EndChild(1, 4, "zr90-identity 000000B1 3.3 1.4 1 0\r\nlast\r\n");
  EXPECT_EQ(children->TakeEnded(), (std::pair<size_t, int>{1, 4}));
  EXPECT_EQ(children->TakeEnded(), std::nullopt);  // reported once
  for (const DWORD timeout : Fake().waitTimeouts) EXPECT_EQ(timeout, 0u);

  std::string line;
  ASSERT_TRUE(children->ReadErrorLine(1, line));
  EXPECT_EQ(line, "zr90-identity 000000B1 3.3 1.4 1 0");
  ASSERT_TRUE(children->ReadErrorLine(1, line));
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(children->ReadErrorLine(1, line));
  // A station runs for a shift: the ended run's process handle is given back.
  const auto& closed = Fake().closed;
  EXPECT_NE(std::find(closed.begin(), closed.end(), Fake().children[1].process), closed.end());
  EXPECT_EQ(std::find(closed.begin(), closed.end(), Fake().children[0].process), closed.end());
}

TEST_F(StationWin32, AnEndedRunBeyondTheFirstSixtyFourIsFound) {
  const auto children = Started(70, ChildInterrupts::kPassedOn);
  win32_fake::EndChild(68, 0);
  EXPECT_EQ(children->TakeEnded(), (std::pair<size_t, int>{68, 0}));
}

TEST_F(StationWin32, InterruptSendsCtrlBreakToTheRunsOwnGroupWhileItRuns) {
  const auto children = Started(2, ChildInterrupts::kPassedOn);
  win32_fake::EndChild(0, 0);
  ASSERT_TRUE(children->TakeEnded().has_value());
  children->Interrupt(0);  // ended and reported: nothing to interrupt
  children->Interrupt(1);
  ASSERT_EQ(Fake().ctrlEventsSent.size(), 1u);
  EXPECT_EQ(Fake().ctrlEventsSent[0], (std::pair<DWORD, DWORD>{CTRL_BREAK_EVENT, Fake().children[1].id}));
}

TEST_F(StationWin32, CtrlCAndCtrlBreakAreCountedAheadOfTheConsolesHandler) {
  SystemConsole console;  // installs its handler first, as at start-up
  const std::unique_ptr<StopRequests> stops = WatchStopSignals();
  const int before = stops->Count();  // the count lives as long as the process
  EXPECT_TRUE(win32_fake::RaiseCtrlEvent(CTRL_C_EVENT));
  EXPECT_TRUE(win32_fake::RaiseCtrlEvent(CTRL_BREAK_EVENT));
  EXPECT_EQ(stops->Count(), before + 2);
  // Closing the window still ends the process through the console's handler.
  EXPECT_THROW(win32_fake::RaiseCtrlEvent(CTRL_CLOSE_EVENT), win32_fake::ProcessExit);
}

TEST_F(StationWin32, APortIsPresentWhileItsNameIsADosDevice) {
  Fake().dosDevices = {"COM5", "COM12"};
  EXPECT_TRUE(PortPresent("COM5"));
  EXPECT_TRUE(PortPresent("\\\\.\\COM12"));
  EXPECT_FALSE(PortPresent("COM6"));
  EXPECT_FALSE(PortPresent("\\\\.\\COM1"));
}

}  // namespace
}  // namespace zr90
