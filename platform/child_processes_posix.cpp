// Child processes on POSIX systems: posix_spawn with the pipes in place of
// the child's standard input and error. Every pipe end of this process is
// close-on-exec, so no child holds another child's pipe open (its end of
// output would never come). Children whose interrupts are passed on run in a
// process group of their own, out of reach of the terminal's Ctrl-C.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/child_processes.h"

extern char** environ;

namespace zr90 {
namespace {

struct Child {
  pid_t pid = -1;
  int input = -1;  // our end of its standard input
  int errors = -1; // our end of its standard error
  bool reported = false;
  std::string unread = {};  // read from errors ahead of its line's end
};

// The first whole line of text, taken out of it without its line end.
bool TakeLine(std::string& text, std::string& line) {
  const size_t end = text.find('\n');
  if (end == std::string::npos) return false;
  line.assign(text, 0, end);
  text.erase(0, end + 1);
  return true;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

int StatusOf(int waitStatus) {
  return WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus);
}

class PosixChildProcesses final : public ChildProcesses {
 public:
  PosixChildProcesses(std::string programPath, ChildInterrupts interrupts)
      : program_(std::move(programPath)), ownGroup_(interrupts == ChildInterrupts::kPassedOn) {}
  ~PosixChildProcesses() override {
    for (Child& child : children_) {
      CloseFd(child.input);
      CloseFd(child.errors);
    }
  }

  bool Start(const std::vector<std::string>& arguments) override {
    int in[2];
    int err[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(err, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return false;
    }
    std::vector<char*> argv;
    argv.push_back(program_.data());
    std::vector<std::string> copies(arguments);
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // The child keeps this process's SIGPIPE ignored: should this process
    // end first (killed, its terminal closed), the child's next line on
    // standard error only fails, and its device's run goes on to its end
    // rather than stopping between two phases with no record.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    short flags = 0;
    if (ownGroup_) {
      posix_spawnattr_setpgroup(&attributes, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);
    Child child;
    const int failed = posix_spawn(&child.pid, program_.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(err[1]);
    if (failed != 0) {
      close(in[1]);
      close(err[0]);
      return false;
    }
    child.input = in[1];
    child.errors = err[0];
    children_.push_back(child);
    return true;
  }

  bool ReadErrorLine(size_t index, std::string& line) override {
    Child& child = children_[index];
    if (TakeLine(child.unread, line)) return true;
    line = std::move(child.unread);
    child.unread.clear();
    for (;;) {
      char c = 0;
      const ssize_t got = child.errors < 0 ? 0 : read(child.errors, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        CloseFd(child.errors);
        return !line.empty();
      }
      if (c == '\n') return true;
      line.push_back(c);
    }
  }

  bool ReadErrorLineIfReady(size_t index, std::string& line) override {
    Child& child = children_[index];
    while (!TakeLine(child.unread, line)) {
      pollfd ready{child.errors, POLLIN, 0};
      if (child.errors < 0 || poll(&ready, 1, 0) != 1) return false;
      char bytes[512];
      const ssize_t got = read(child.errors, bytes, sizeof bytes);
      if (got < 0 && errno == EINTR) continue;
      // The end or an error: ReadErrorLine takes what is left at the end.
      if (got <= 0) return false;
      child.unread.append(bytes, static_cast<size_t>(got));
    }
    return true;
  }

  void FinishInput(size_t index, std::string_view bytes) override {
    Child& child = children_[index];
    while (!bytes.empty() && child.input >= 0) {
      const ssize_t put = write(child.input, bytes.data(), bytes.size());
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;  // the child has already ended
      bytes.remove_prefix(static_cast<size_t>(put));
    }
    CloseFd(child.input);
  }

  std::pair<size_t, int> WaitForAny() override {
    for (;;) {
      int status = 0;
      const pid_t pid = waitpid(-1, &status, 0);
      if (pid < 0 && errno == EINTR) continue;
      if (pid < 0) return {0, -1};
      if (const std::optional<size_t> i = Report(pid)) {
        CloseFd(children_[*i].errors);
        return {*i, StatusOf(status)};
      }
    }
  }

  std::optional<std::pair<size_t, int>> TakeEnded() override {
    for (;;) {
      int status = 0;
      const pid_t pid = waitpid(-1, &status, WNOHANG);
      if (pid < 0 && errno == EINTR) continue;
      if (pid <= 0) return std::nullopt;
      if (const std::optional<size_t> i = Report(pid)) return std::pair{*i, StatusOf(status)};
    }
  }

  void Interrupt(size_t index) override {
    const Child& child = children_[index];
    if (!child.reported) kill(child.pid, SIGINT);
  }

 private:
  // Marks the child with this process id as reported.
  std::optional<size_t> Report(pid_t pid) {
    for (size_t i = 0; i < children_.size(); ++i) {
      if (children_[i].pid != pid || children_[i].reported) continue;
      children_[i].reported = true;
      CloseFd(children_[i].input);
      return i;
    }
    return std::nullopt;
  }

  std::string program_;
  bool ownGroup_;
  std::vector<Child> children_;
};

}  // namespace

std::unique_ptr<ChildProcesses> SystemChildProcesses(std::string programPath, ChildInterrupts interrupts) {
  // A child that ends before it has read its answer must not take this
  // process with it. The children keep SIGPIPE ignored too (see Start), so
  // that this process ending first does not take them with it.
  signal(SIGPIPE, SIG_IGN);
  return std::make_unique<PosixChildProcesses>(std::move(programPath), interrupts);
}

}  // namespace zr90
