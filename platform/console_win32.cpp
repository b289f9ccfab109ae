// The console on Windows: a console window gets the texts as UTF-16 through
// WriteConsoleW, so the Chinese texts show whatever the console's code page;
// redirected output gets the bytes as the run log does (Big5 for the Chinese
// texts, CR LF line ends, as a C text stream writes them). One key comes from
// _getch on a console, or as one byte from a redirected standard input.
//
// The console window: with QuickEdit on (the Windows 10 default) a mouse
// selection holds every console write, and with it the upgrade, until the
// selection is cleared. So QuickEdit is off while the tool runs, and the
// input mode found at start-up comes back on every way out: the normal end
// (the console's destructor), an exit through the C runtime such as a batch
// run's fatal ending (an exit handler: std::exit destroys no console object),
// Ctrl-C, Ctrl-Break, a closed window, log-off and shut-down (the control
// handler). Ctrl-C ends the tool with status 130
// as on POSIX systems; typed during a key read, where _getch has switched
// the console to raw input, it arrives as the key 0x03 and ends it the same.
#include <conio.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/console.h"

#include "ui/big5.h"
#include "platform/console.h"

namespace zr90 {
namespace {

// WriteConsoleW may refuse very long texts on older systems.
constexpr size_t kConsoleChunkChars = 8192;
constexpr UINT kInterruptedExitStatus = 130;  // 128 + SIGINT, as on POSIX
constexpr int kCtrlC = 0x03;
// _getch gives an arrow or function key as one of these, then a scan code.
constexpr int kExtendedKeyPrefix = 0x00;
constexpr int kExtendedKeyPrefixE0 = 0xE0;

// The console input mode at start-up, for the control handler (which runs
// on a thread of its own); written once, before the handler is installed.
HANDLE gInput = nullptr;
DWORD gStartInputMode = 0;
bool gInputModeChanged = false;

void RestoreInputMode() {
  // The QuickEdit and insert bits count only together with the extended
  // flags bit, which GetConsoleMode need not report.
  if (gInputModeChanged) SetConsoleMode(gInput, gStartInputMode | ENABLE_EXTENDED_FLAGS);
}

// Ends the process at once, from the main thread or the control handler's
// thread alike. Every text has already gone out (the console writes straight
// to the handle, the log is flushed per message); a normal exit would run the
// C runtime's clean-up, which can wait for a lock the main thread holds in
// its key read.
[[noreturn]] void EndInterrupted() {
  RestoreInputMode();
  TerminateProcess(GetCurrentProcess(), kInterruptedExitStatus);
  ExitProcess(kInterruptedExitStatus);  // not reached
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      EndInterrupted();
    default:
      return FALSE;
  }
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// Every line feed as CR LF, as the C runtime writes the run log.
std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void WriteBytes(HANDLE handle, std::string_view text) {
  const std::string lines = WithCrLf(text);
  std::string_view bytes(lines);
  while (!bytes.empty()) {
    const DWORD count = bytes.size() > 0x10000 ? 0x10000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), count, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

// False when the handle turned out not to be a console.
bool WriteWide(HANDLE handle, const std::u16string& text) {
  std::u16string_view rest(text);
  while (!rest.empty()) {
    const size_t count = rest.size() > kConsoleChunkChars ? kConsoleChunkChars : rest.size();
    DWORD written = 0;
    if (!WriteConsoleW(handle, rest.data(), static_cast<DWORD>(count), &written, nullptr) || written == 0) {
      return false;
    }
    rest.remove_prefix(written);
  }
  return true;
}

// QuickEdit off while standard input is a console, and the handler that
// puts the mode back before the process ends.
void GuardConsole() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  gInputModeChanged = false;
  if (in != nullptr && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode) != 0) {
    gInput = in;
    gStartInputMode = mode;
    const DWORD withoutQuickEdit = (mode | ENABLE_EXTENDED_FLAGS) & ~static_cast<DWORD>(ENABLE_QUICK_EDIT_MODE);
    gInputModeChanged = SetConsoleMode(in, withoutQuickEdit) != 0;
  }
  static const bool restoredAtExit = std::atexit(RestoreInputMode) == 0;
  static_cast<void>(restoredAtExit);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int ReadConsoleKey() {
  const int key = _getch();
  if (key < 0) return -1;
  if (key == kCtrlC) EndInterrupted();
  if (key == kExtendedKeyPrefix || key == kExtendedKeyPrefixE0) {
    _getch();  // the scan code: part of the same key press
    return kKeyWithoutCharacter;
  }
  return key & 0xFF;
}

}  // namespace

SystemConsole::SystemConsole()
    : form_(IsConsole(GetStdHandle(STD_OUTPUT_HANDLE)) ? ConsoleTextForm::Utf16 : ConsoleTextForm::Unchanged),
      guardsConsole_(true) {
  GuardConsole();
}

SystemConsole::SystemConsole(ConsoleTextForm form) : form_(form) {}

SystemConsole::~SystemConsole() {
  if (guardsConsole_) RestoreInputMode();
}

void SystemConsole::Write(std::string_view text) {
  // Anything written through stdio so far goes out first, in order.
  std::fflush(stdout);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  switch (form_) {
    case ConsoleTextForm::Utf16:
      if (WriteWide(out, Big5ToUtf16(text))) return;
      break;  // not a console after all: the bytes as they are
    case ConsoleTextForm::Utf8:
      WriteBytes(out, Big5ToUtf8(text));
      return;
    case ConsoleTextForm::Unchanged:
      break;
  }
  WriteBytes(out, text);
}

int SystemConsole::ReadKey() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return -1;
  if (IsConsole(in)) return ReadConsoleKey();
  // A pipe or a file: one byte, and its end (or a broken pipe) as -1.
  unsigned char key = 0;
  DWORD got = 0;
  if (!ReadFile(in, &key, 1, &got, nullptr) || got != 1) return -1;
  return key;
}

void HoldOwnWindowForAKey() {
  DWORD processes[2] = {};
  if (GetConsoleProcessList(processes, 2) != 1 || !IsConsole(GetStdHandle(STD_INPUT_HANDLE))) return;
  SystemConsole(IsConsole(GetStdHandle(STD_OUTPUT_HANDLE)) ? ConsoleTextForm::Utf16 : ConsoleTextForm::Unchanged)
      .Write(kHoldWindowPrompt);
  _getch();
}

}  // namespace zr90
