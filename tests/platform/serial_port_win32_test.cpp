// The Windows serial port and program location, run under Wine by
// tests/windows/run_wine_tests.sh. The port tests need COM ports that the
// script maps to pseudo-terminals served by tests/windows/pty_peer.py, named
// in ZR90_WIN_ECHO_PORT (answers every byte at once), ZR90_WIN_LATE_PORT
// (answers every byte 700 ms later) and ZR90_WIN_VANISH_PORT (goes away on
// the byte 0xEE); without them those tests are skipped. They wait in real
// time, about a second at most.
#ifdef _WIN32

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "upgrade/ini_file.h"
#include "upgrade/settings.h"
#include "platform/program_path.h"
#include "base/upgrade_state.h"
#include "platform/serial_port.h"
#include "tests/platform/serial_port_checks.h"

namespace zr90 {
namespace {

using std::chrono::steady_clock;
using testing::MsSince;

std::string PortFromEnvironment(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr ? value : "";
}

// One mapped port, opened and configured as the port search does.
class SerialPortWin32Test : public ::testing::Test {
 protected:
  void OpenMapped(const char* variable) {
    const std::string name = PortFromEnvironment(variable);
    if (name.empty()) GTEST_SKIP() << variable << " names no mapped port";
    OpenResult opened = opener_.Open(name);
    ASSERT_NE(opened.port, nullptr) << name << ": error " << opened.systemError;
    port_ = std::move(opened.port);
    ASSERT_TRUE(port_->SetTimeouts(kSearchTimeouts)) << port_->LastErrorCode();
    ASSERT_TRUE(port_->ConfigureLine(115200)) << port_->LastErrorCode();
    port_->DiscardPending();
  }

  void Send(std::vector<uint8_t> bytes) {
    const WriteResult wrote = port_->Write(bytes);
    ASSERT_TRUE(wrote.ok) << port_->LastErrorCode();
    ASSERT_EQ(wrote.written, bytes.size());
  }

  Win32SerialOpener opener_;
  std::unique_ptr<SerialPort> port_;
};

TEST_F(SerialPortWin32Test, ExchangesEveryByteValueUnchanged) {
  OpenMapped("ZR90_WIN_ECHO_PORT");
  if (!port_) return;  // skipped, or the open failed
  // Bytes a text-mode line would eat or change: CR, LF, XON/XOFF, Ctrl-C,
  // Ctrl-Z, NUL, 0xFF.
  for (const uint8_t byte : std::vector<uint8_t>{0x0D, 0x0A, 0x11, 0x13, 0x03, 0x1A, 0x00, 0xFF, 0xAA}) {
    SCOPED_TRACE(static_cast<int>(byte));
    Send({byte});
    const ReadResult got = port_->ReadOne(kWaitAsConfigured);
    ASSERT_EQ(got.count, 1U);
    EXPECT_EQ(got.byte, byte);
  }
  const std::vector<uint8_t> block = testing::EveryByteValue();
  Send(block);
  EXPECT_EQ(testing::ReadOneByOne(*port_, block.size()), block);
  EXPECT_FALSE(port_->IsGone());
}

TEST_F(SerialPortWin32Test, DiscardPendingDropsWhatHasArrived) {
  OpenMapped("ZR90_WIN_ECHO_PORT");
  if (!port_) return;  // skipped, or the open failed
  Send({0x55, 0xAA, 0x99});
  Sleep(200);  // the echo is back in the port's buffer by now
  port_->DiscardPending();
  EXPECT_EQ(port_->ReadOne(100).count, 0U);
}

TEST_F(SerialPortWin32Test, LinkSetReadsComeBackEmptyAtOnce) {
  OpenMapped("ZR90_WIN_ECHO_PORT");
  if (!port_) return;  // skipped, or the open failed
  ASSERT_TRUE(port_->SetTimeouts(kLinkTimeouts));
  const auto start = steady_clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(port_->ReadOne(kWaitAsConfigured).count, 0U);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(port_->ReadOne(1000).count, 0U);
  EXPECT_LT(MsSince(start), 500);
  Send({0x42});
  Sleep(50);
  const ReadResult got = port_->ReadOne(kWaitAsConfigured);
  ASSERT_EQ(got.count, 1U);
  EXPECT_EQ(got.byte, 0x42);
}

// The bounded probe: under the search set a read that names a wait ends
// empty after it, and the search set is in force again afterwards, so a read
// without a wait still waits for the late answer instead of giving up.
TEST_F(SerialPortWin32Test, SearchSetReadWithAWaitEndsAfterItAndLeavesTheSetInForce) {
  OpenMapped("ZR90_WIN_LATE_PORT");
  if (!port_) return;  // skipped, or the open failed
  auto start = steady_clock::now();
  EXPECT_EQ(port_->ReadOne(300).count, 0U);
  long long waited = MsSince(start);
  EXPECT_GE(waited, 250);
  EXPECT_LT(waited, 1500);

  start = steady_clock::now();
  EXPECT_EQ(port_->ReadOne(0).count, 0U);
  EXPECT_LT(MsSince(start), 250);

  Send({0x5A});
  start = steady_clock::now();
  const ReadResult got = port_->ReadOne(kWaitAsConfigured);
  waited = MsSince(start);
  ASSERT_EQ(got.count, 1U);
  EXPECT_EQ(got.byte, 0x5A);
  EXPECT_GE(waited, 500);

  // A byte that comes within the wait ends the read at once.
  Send({0x33});
  start = steady_clock::now();
  const ReadResult late = port_->ReadOne(3000);
  waited = MsSince(start);
  ASSERT_EQ(late.count, 1U);
  EXPECT_EQ(late.byte, 0x33);
  EXPECT_LT(waited, 2000);
  EXPECT_FALSE(port_->IsGone());
}

TEST_F(SerialPortWin32Test, APeerThatGoesAwayMakesTheNextWritesFailAndThePortGone) {
  OpenMapped("ZR90_WIN_VANISH_PORT");
  if (!port_) return;  // skipped, or the open failed
  ASSERT_TRUE(port_->SetTimeouts(kLinkTimeouts));
  Send({0xEE});
  const auto start = steady_clock::now();
  WriteResult wrote{true, 1};
  for (int attempt = 0; attempt < 100 && wrote.ok; ++attempt) {
    Sleep(20);
    wrote = port_->Write(std::vector<uint8_t>{0xAA});
  }
  EXPECT_FALSE(wrote.ok);
  EXPECT_TRUE(port_->IsGone());
  EXPECT_EQ(port_->LastErrorCode(), static_cast<uint32_t>(ERROR_NOT_READY));  // as Wine reports it
  EXPECT_LT(MsSince(start), 3000);

  const auto after = steady_clock::now();
  EXPECT_EQ(port_->ReadOne(kWaitAsConfigured).count, 0U);
  EXPECT_FALSE(port_->Write(std::vector<uint8_t>{0xAA}).ok);
  EXPECT_LT(MsSince(after), 100);
}

TEST(SerialOpenWin32, APortThatIsNotThereIsNotFound) {
  Win32SerialOpener opener;
  const OpenResult opened = opener.Open("\\\\.\\COM219");
  EXPECT_EQ(opened.port, nullptr);
  EXPECT_EQ(opened.error, OpenError::NotFound) << opened.systemError;
}

TEST(SerialOpenWin32, TheErrorCodeNowIsTheSystemsNotTheStoredOne) {
  Win32SerialOpener opener;
  const OpenResult opened = opener.Open("NUL");  // any handle will do
  ASSERT_NE(opened.port, nullptr) << opened.systemError;
  SetLastError(ERROR_INVALID_HANDLE);
  EXPECT_EQ(opened.port->ErrorCodeNow(), static_cast<uint32_t>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(opened.port->LastErrorCode(), 0U);  // no call on the port failed
}

TEST(ProgramLocationWin32, SettingsFileSitsBesideTheProgram) {
  SystemProgramLocation program;
  const std::string path = program.ProgramPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(program.PathSeparator(), '\\');
  const size_t separator = path.rfind('\\');
  ASSERT_NE(separator, std::string::npos);
  EXPECT_EQ(path.substr(separator + 1), "zr90_tests.exe");

  UpgradeState state;
  state.platform.program = &program;
  const std::string settings = SettingsPath(state);
  EXPECT_EQ(settings, path.substr(0, separator + 1) + kSettingsFileName);

  // The file at that path is the one the reader opens.
  std::FILE* file = std::fopen(settings.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("[Vantorel]\nFactory2=0x1F\n", file);
  std::fclose(file);
  const int32_t value = ReadIniInteger(settings, "Vantorel", "Factory2", 0);
  std::remove(settings.c_str());
  EXPECT_EQ(value, 31);
}

// A pipe or a device where a file beside the program should be is no file:
// its first read would hold the run or feed it without end.
TEST(ProgramLocationWin32, OnlyADiskFileOpensForReading) {
  SystemProgramLocation program;
  const std::string path = program.ProgramPath() + ".settings-test";
  std::FILE* written = std::fopen(path.c_str(), "w");
  ASSERT_NE(written, nullptr);
  std::fputs("[Vantorel]\n", written);
  std::fclose(written);
  std::FILE* file = program.OpenForReading(path);
  EXPECT_NE(file, nullptr);
  if (file != nullptr) std::fclose(file);
  std::remove(path.c_str());

  const char* pipeName = "\\\\.\\pipe\\zr90-settings-test";
  const HANDLE pipe = CreateNamedPipeA(pipeName, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 512, 512, 0,
                                       nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  for (const char* notAFile : {"NUL", pipeName}) {
    SCOPED_TRACE(notAFile);
    file = program.OpenForReading(notAFile);
    EXPECT_EQ(file, nullptr);
    if (file != nullptr) std::fclose(file);
  }
  CloseHandle(pipe);
}

}  // namespace
}  // namespace zr90

#endif  // _WIN32
