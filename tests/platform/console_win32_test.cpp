// The Windows console with standard output and input swapped for pipes: the
// form a redirected run sees. A real console window (WriteConsoleW, _getch)
// is not there in a test run.
#ifdef _WIN32

#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/console.h"

namespace zr90 {
namespace {

class Pipe {
 public:
  Pipe() { CreatePipe(&read_, &write_, nullptr, 1 << 20); }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    CloseWrite();
    if (read_ != nullptr) CloseHandle(read_);
  }
  bool Ok() const { return read_ != nullptr && write_ != nullptr; }
  HANDLE Read() const { return read_; }
  HANDLE Write() const { return write_; }
  void CloseWrite() {
    if (write_ != nullptr) CloseHandle(write_);
    write_ = nullptr;
  }
  std::string Drain() {
    CloseWrite();
    std::string out;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(read_, chunk, sizeof chunk, &got, nullptr) && got > 0) out.append(chunk, got);
    return out;
  }

 private:
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

// What the action wrote to standard output.
std::string CaptureStdout(const std::function<void()>& action) {
  Pipe pipe;
  if (!pipe.Ok()) return "<no pipe>";
  const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, pipe.Write());
  action();
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  return pipe.Drain();
}

const std::string kBig5Upgrade = "\xA4\xC9\xAF\xC5";  // the word "upgrade" in Big5

// What the C runtime writes for the text into a file opened with mode "w",
// as the run log is.
std::string AsTextFile(const std::string& text) {
  const char* path = "console_win32_test.txt";
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) return "<no file>";
  std::fputs(text.c_str(), file);
  std::fclose(file);
  file = std::fopen(path, "rb");
  std::string bytes;
  char chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
  std::fclose(file);
  std::remove(path);
  return bytes;
}

TEST(SystemConsoleWin32, RedirectedOutputIsByteForByteWhatTheRunLogHolds) {
  const std::string text = "ZR90 " + kBig5Upgrade + "\nUpdated 37%\n\n\tCOM3\r\n";
  const std::string logged = AsTextFile(text);
  EXPECT_EQ(logged, "ZR90 " + kBig5Upgrade + "\r\nUpdated 37%\r\n\r\n\tCOM3\r\r\n");
  for (const ConsoleTextForm form : {ConsoleTextForm::Unchanged, ConsoleTextForm::Utf16}) {
    SCOPED_TRACE(static_cast<int>(form));
    // Utf16 is for a console; on a pipe WriteConsoleW fails and the bytes
    // go out as a text stream writes them.
    SystemConsole console(form);
    EXPECT_EQ(CaptureStdout([&] { console.Write(text); }), logged);
  }
  const std::string longText(100000, 'x');
  SystemConsole console(ConsoleTextForm::Unchanged);
  EXPECT_EQ(CaptureStdout([&] { console.Write(longText); }), longText);
}

TEST(SystemConsoleWin32, StartsWithTheRunLogsBytesWhenOutputIsNotAConsole) {
  std::string shown;
  shown = CaptureStdout([] {
    SystemConsole console;
    console.Write("ZR90 " + kBig5Upgrade + "\n");
  });
  EXPECT_EQ(shown, "ZR90 " + kBig5Upgrade + "\r\n");
}

TEST(SystemConsoleWin32, ReadKeyTakesOneByteFromAPipeThenMinusOneAtItsEnd) {
  Pipe input;
  ASSERT_TRUE(input.Ok());
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(input.Write(), "y\xFF\n", 3, &put, nullptr));
  input.CloseWrite();
  const HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
  SetStdHandle(STD_INPUT_HANDLE, input.Read());
  SystemConsole console(ConsoleTextForm::Unchanged);
  const int first = console.ReadKey();
  const int second = console.ReadKey();
  const int third = console.ReadKey();
  const int end = console.ReadKey();
  const int stillEnd = console.ReadKey();
  SetStdHandle(STD_INPUT_HANDLE, saved);
  EXPECT_EQ(first, 'y');
  EXPECT_EQ(second, 0xFF);
  EXPECT_EQ(third, '\n');
  EXPECT_EQ(end, -1);
  EXPECT_EQ(stillEnd, -1);
}

}  // namespace
}  // namespace zr90

#endif  // _WIN32
