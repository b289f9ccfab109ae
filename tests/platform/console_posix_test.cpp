// The POSIX console with standard output and input redirected to pipes.
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/console.h"

namespace zr90 {
namespace {

// What the action wrote to standard output.
std::string CaptureStdout(const std::function<void()>& action) {
  std::fflush(stdout);  // what the test runner printed before must not be captured
  int ends[2];
  if (pipe(ends) != 0) return "<no pipe>";
  const int saved = dup(STDOUT_FILENO);
  dup2(ends[1], STDOUT_FILENO);
  close(ends[1]);
  action();
  dup2(saved, STDOUT_FILENO);  // the pipe's last write end closes here
  close(saved);
  std::string out;
  char chunk[256];
  ssize_t n = 0;
  while ((n = read(ends[0], chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(n));
  close(ends[0]);
  return out;
}

struct WriteCase {
  ConsoleTextForm form;
  std::string text;
  std::string shown;
};

TEST(SystemConsoleTest, WriteShowsBig5AsTheTerminalWantsIt) {
  const std::string big5Upgrade = "\xA4\xC9\xAF\xC5";        // the word "upgrade" in Big5
  const std::string utf8Upgrade = "\xE5\x8D\x87\xE7\xB4\x9A";  // the same in UTF-8
  const WriteCase cases[] = {
      {ConsoleTextForm::Utf8, "ZR90 " + big5Upgrade + "\n", "ZR90 " + utf8Upgrade + "\n"},
      {ConsoleTextForm::Unchanged, "ZR90 " + big5Upgrade + "\n", "ZR90 " + big5Upgrade + "\n"},
      {ConsoleTextForm::Utf8, "Updated 37%\n", "Updated 37%\n"},
      {ConsoleTextForm::Unchanged, "..", ".."},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.text);
    SystemConsole console(c.form);
    EXPECT_EQ(CaptureStdout([&] { console.Write(c.text); }), c.shown);
  }
}

TEST(SystemConsoleTest, WriteDeliversALongTextWhole) {
  const std::string text(20000, 'x');
  SystemConsole console(ConsoleTextForm::Unchanged);
  EXPECT_EQ(CaptureStdout([&] { console.Write(text); }), text);
}

TEST(SystemConsoleTest, ReadKeyReturnsEachByteThenMinusOneAtEndOfInput) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], "y\xFF", 2), 2);
  close(ends[1]);
  const int saved = dup(STDIN_FILENO);
  ASSERT_GE(dup2(ends[0], STDIN_FILENO), 0);
  close(ends[0]);

  SystemConsole console(ConsoleTextForm::Unchanged);
  const int first = console.ReadKey();
  const int second = console.ReadKey();
  const int afterEnd = console.ReadKey();

  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_EQ(first, 'y');
  EXPECT_EQ(second, 0xFF);  // a key byte, not the end of input
  EXPECT_EQ(afterEnd, -1);
}

}  // namespace
}  // namespace zr90
