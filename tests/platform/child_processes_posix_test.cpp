// Child processes on POSIX systems, through real processes: a device's run
// whose starter has gone (a station killed, or its terminal closed) keeps
// going when it next writes a line to its standard error, whose reader is
// gone with the starter; ended there, it would leave its device half written
// and its record unwritten.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/child_processes.h"

namespace zr90 {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe OpenPipe() {
  int ends[2] = {-1, -1};
  EXPECT_EQ(pipe(ends), 0);  // inherited by the run on purpose: no close-on-exec
  return {ends[0], ends[1]};
}

std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  return text;
}

TEST(ChildProcessesPosix, ARunOutlivesTheProcessThatStartedItAndReadItsErrorOutput) {
  const Pipe go = OpenPipe();      // closed by the test once the starter has ended
  const Pipe result = OpenPipe();  // what the run says after its error line
  const pid_t starter = fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    close(go.write);
    close(result.read);
    // The run waits for "go", writes a line to its standard error, whose
    // reader has ended by then, and tells whether it got past that line.
    const std::string script = "cat <&" + std::to_string(go.read) + " >/dev/null; echo line >&2; echo alive >&" +
                               std::to_string(result.write);
    const bool started = SystemChildProcesses("/bin/sh")->Start({"-c", script});
    _exit(started ? 0 : 1);  // the starter ends without reading or waiting
  }
  close(go.read);
  close(result.write);
  int status = 0;
  ASSERT_EQ(waitpid(starter, &status, 0), starter);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(go.write);  // the reader of the run's error output is gone: go
  EXPECT_EQ(ReadToEnd(result.read), "alive\n");
  close(result.read);
}

}  // namespace
}  // namespace zr90
