// Child processes on Windows: CreateProcessW with inheritable pipe ends for
// the child's standard input and error and the NUL device for its output.
// The program's path comes as UTF-8 (a folder of any name), the arguments in
// the ANSI code page (as the command line and the port list gave them); both
// are widened, since the ANSI call would read the path in the wrong code
// page and find no program.
// Children are started one after another from one thread, and the child's
// pipe ends are closed here right after it started, so no later child
// inherits an earlier child's pipe. Children whose interrupts are passed on
// start in a process group of their own, which the console's Ctrl-C does not
// reach; Ctrl-Break sent to that group interrupts one.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_processes.h"
#include "platform/wide_text_win32.h"

namespace zr90 {
namespace {

struct Child {
  HANDLE process = nullptr;
  DWORD id = 0;
  HANDLE input = nullptr;   // our end of its standard input
  HANDLE errors = nullptr;  // our end of its standard error
  bool reported = false;
  std::string unread = {};  // read from errors ahead of its line's end
};

// The first whole line of text, taken out of it without its line end.
bool TakeLine(std::string& text, std::string& line) {
  const size_t end = text.find('\n');
  if (end == std::string::npos) return false;
  line.assign(text, 0, end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  text.erase(0, end + 1);
  return true;
}

void CloseIfOpen(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

// One argument as the C run-time's command-line parser reads it back:
// quotes around it, backslashes doubled only in front of a quote.
void AppendQuoted(std::wstring& commandLine, const std::wstring& argument) {
  commandLine += L'"';
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    commandLine.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    commandLine += c;
  }
  commandLine.append(backslashes * 2, L'\\');
  commandLine += L'"';
}

class Win32ChildProcesses final : public ChildProcesses {
 public:
  Win32ChildProcesses(const std::string& programPath, ChildInterrupts interrupts)
      : program_(WideText(programPath, CP_UTF8)), ownGroup_(interrupts == ChildInterrupts::kPassedOn) {}
  ~Win32ChildProcesses() override {
    for (Child& child : children_) {
      CloseIfOpen(child.input);
      CloseIfOpen(child.errors);
      CloseIfOpen(child.process);
    }
  }

  bool Start(const std::vector<std::string>& arguments) override {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return false;
    if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) {
      CloseHandle(inRead);
      CloseHandle(inWrite);
      return false;
    }
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);

    std::wstring commandLine;
    AppendQuoted(commandLine, program_);
    for (const std::string& argument : arguments) {
      commandLine += L' ';
      AppendQuoted(commandLine, WideText(argument, CP_ACP));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = nul;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION started{};
    const DWORD creation = ownGroup_ ? CREATE_NEW_PROCESS_GROUP : 0;
    const BOOL ok = CreateProcessW(program_.c_str(), commandLine.data(), nullptr, nullptr, TRUE, creation, nullptr,
                                   nullptr, &startup, &started);
    CloseHandle(inRead);
    CloseHandle(errWrite);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!ok) {
      CloseHandle(inWrite);
      CloseHandle(errRead);
      return false;
    }
    CloseHandle(started.hThread);
    children_.push_back(Child{started.hProcess, started.dwProcessId, inWrite, errRead, false});
    return true;
  }

  bool ReadErrorLine(size_t index, std::string& line) override {
    Child& child = children_[index];
    if (TakeLine(child.unread, line)) return true;
    line = std::move(child.unread);
    child.unread.clear();
    for (;;) {
      char c = 0;
      DWORD got = 0;
      if (child.errors == nullptr || !ReadFile(child.errors, &c, 1, &got, nullptr) || got != 1) {
        CloseIfOpen(child.errors);
        return !line.empty();
      }
      if (c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      line.push_back(c);
    }
  }

  // A pipe with nothing in it would block ReadFile: PeekNamedPipe says how
  // much is there first.
  bool ReadErrorLineIfReady(size_t index, std::string& line) override {
    Child& child = children_[index];
    while (!TakeLine(child.unread, line)) {
      DWORD waiting = 0;
      if (child.errors == nullptr || !PeekNamedPipe(child.errors, nullptr, 0, nullptr, &waiting, nullptr) ||
          waiting == 0) {
        return false;
      }
      char bytes[512];
      DWORD got = 0;
      if (!ReadFile(child.errors, bytes, std::min<DWORD>(waiting, sizeof bytes), &got, nullptr) || got == 0) {
        return false;
      }
      child.unread.append(bytes, got);
    }
    return true;
  }

  void FinishInput(size_t index, std::string_view bytes) override {
    Child& child = children_[index];
    while (!bytes.empty() && child.input != nullptr) {
      DWORD put = 0;
      if (!WriteFile(child.input, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) || put == 0) break;
      bytes.remove_prefix(put);
    }
    CloseIfOpen(child.input);
  }

  std::pair<size_t, int> WaitForAny() override {
    // WaitForMultipleObjects takes at most 64 handles: wait on them in
    // groups, a short while each, until one has ended.
    for (;;) {
      const std::vector<size_t> running = Running();
      if (running.empty()) return {0, -1};
      const DWORD wait = running.size() <= MAXIMUM_WAIT_OBJECTS ? INFINITE : 50;
      if (const std::optional<size_t> ended = FirstEnded(running, wait)) {
        CloseIfOpen(children_[*ended].errors);
        return {*ended, Report(*ended)};
      }
    }
  }

  std::optional<std::pair<size_t, int>> TakeEnded() override {
    const std::optional<size_t> ended = FirstEnded(Running(), 0);
    if (!ended) return std::nullopt;
    return std::pair{*ended, Report(*ended)};
  }

  void Interrupt(size_t index) override {
    if (!children_[index].reported) GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, children_[index].id);
  }

 private:
  std::vector<size_t> Running() const {
    std::vector<size_t> running;
    for (size_t i = 0; i < children_.size(); ++i) {
      if (!children_[i].reported) running.push_back(i);
    }
    return running;
  }

  // The first of these children found ended within waitMs per group of 64.
  std::optional<size_t> FirstEnded(const std::vector<size_t>& indices, DWORD waitMs) const {
    std::vector<HANDLE> handles;
    for (size_t i : indices) handles.push_back(children_[i].process);
    for (size_t first = 0; first < handles.size(); first += MAXIMUM_WAIT_OBJECTS) {
      const DWORD count = static_cast<DWORD>(std::min<size_t>(MAXIMUM_WAIT_OBJECTS, handles.size() - first));
      const DWORD got = WaitForMultipleObjects(count, handles.data() + first, FALSE, waitMs);
      if (got < WAIT_OBJECT_0 + count) return indices[first + (got - WAIT_OBJECT_0)];
    }
    return std::nullopt;
  }

  // Marks the ended child as reported: its exit status.
  int Report(size_t index) {
    Child& child = children_[index];
    DWORD code = 0;
    GetExitCodeProcess(child.process, &code);
    child.reported = true;
    CloseIfOpen(child.input);
    CloseIfOpen(child.process);  // a station runs for a shift: hold no handle of an ended run
    return static_cast<int>(code);
  }

  std::wstring program_;
  bool ownGroup_;
  std::vector<Child> children_;
};

}  // namespace

std::unique_ptr<ChildProcesses> SystemChildProcesses(std::string programPath, ChildInterrupts interrupts) {
  return std::make_unique<Win32ChildProcesses>(programPath, interrupts);
}

}  // namespace zr90
