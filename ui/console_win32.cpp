// The console on Windows: a console window gets the texts as UTF-16 through
// WriteConsoleW, so the Chinese texts show whatever the console's code page;
// redirected output gets the bytes unchanged (Big5 for the Chinese texts, as
// in the run log). One key comes from _getch on a console, or as one byte
// from a redirected standard input.
//
// Nothing needs restoring when the process is ended: _getch switches the
// console to raw input only for the one read and back afterwards (Ctrl-C
// typed then arrives as the key 0x03), and at any other time Ctrl-C or a
// closed window ends the process by the system's default handling with the
// console mode untouched.
#include <conio.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "ui/big5.h"
#include "ui/system_console.h"

namespace zr90 {
namespace {

// WriteConsoleW may refuse very long texts on older systems.
constexpr size_t kConsoleChunkChars = 8192;

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void WriteBytes(HANDLE handle, std::string_view bytes) {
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

}  // namespace

SystemConsole::SystemConsole()
    : form_(IsConsole(GetStdHandle(STD_OUTPUT_HANDLE)) ? ConsoleTextForm::Utf16 : ConsoleTextForm::Unchanged) {}

SystemConsole::SystemConsole(ConsoleTextForm form) : form_(form) {}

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
  if (IsConsole(in)) {
    const int key = _getch();
    return key < 0 ? -1 : key & 0xFF;
  }
  // A pipe or a file: one byte, and its end (or a broken pipe) as -1.
  unsigned char key = 0;
  DWORD got = 0;
  if (!ReadFile(in, &key, 1, &got, nullptr) || got != 1) return -1;
  return key;
}

}  // namespace zr90
