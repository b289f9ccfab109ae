// The Windows console with standard output and input swapped for pipes: the
// form a redirected run sees. A real console window (WriteConsoleW, _getch)
// is not there in a test run.
#ifdef _WIN32

#include <windows.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ui/system_console.h"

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

TEST(SystemConsoleWin32, RedirectedOutputGetsTheBytesUnchanged) {
  const std::string text = "ZR90 " + kBig5Upgrade + "\nUpdated 37%\n";
  for (const ConsoleTextForm form : {ConsoleTextForm::Unchanged, ConsoleTextForm::Utf16}) {
    SCOPED_TRACE(static_cast<int>(form));
    // Utf16 is for a console; on a pipe WriteConsoleW fails and the bytes
    // go out as they are, without CR added before the line feeds.
    SystemConsole console(form);
    EXPECT_EQ(CaptureStdout([&] { console.Write(text); }), text);
  }
  const std::string longText(100000, 'x');
  SystemConsole console(ConsoleTextForm::Unchanged);
  EXPECT_EQ(CaptureStdout([&] { console.Write(longText); }), longText);
}

TEST(SystemConsoleWin32, StartsWithTheBytesUnchangedWhenOutputIsNotAConsole) {
  std::string shown;
  shown = CaptureStdout([] {
    SystemConsole console;
    console.Write("ZR90 " + kBig5Upgrade + "\n");
  });
  EXPECT_EQ(shown, "ZR90 " + kBig5Upgrade + "\n");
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
