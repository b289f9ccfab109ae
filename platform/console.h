// The console of the running system: console_posix.cpp / console_win32.cpp;
// the browser page's: console_web.cpp.
#pragma once

#include <string_view>

#include "base/console.h"

namespace zr90 {

/// The form in which the tool's texts (ASCII or Big5 bytes) reach the screen.
enum class ConsoleTextForm {
  Unchanged,  // the bytes as they are (redirected output, Big5 terminals)
  Utf8,       // converted for a terminal that reads UTF-8
  Utf16,      // converted for a Windows console
};

/// Standard output and one key from standard input.
class SystemConsole final : public Console {
 public:
  /// Asks the system once which form its terminal wants, and makes sure that
  /// Ctrl-C and the like never leave the terminal in the key-read mode.
  SystemConsole();
  /// Uses the given form and changes nothing else.
  explicit SystemConsole(ConsoleTextForm form);
  /// Puts back what the first constructor changed.
  ~SystemConsole() override;
  SystemConsole(const SystemConsole&) = delete;
  SystemConsole& operator=(const SystemConsole&) = delete;

  void Write(std::string_view text) override;
  int ReadKey() override;

 private:
  ConsoleTextForm form_;
  // Only the Windows console changes a mode that it must put back.
  [[maybe_unused]] bool guardsConsole_ = false;
};

/// The line shown before HoldOwnWindowForAKey waits.
inline constexpr std::string_view kHoldWindowPrompt = "\nPress any key to close this window.\n";

/// For a text shown instead of a run (usage, version): a console window
/// that was opened for this process alone (started by a double-click, or a
/// file dropped on the program) closes with it before the text can be read,
/// so then one key is waited for. Anywhere else nothing happens.
void HoldOwnWindowForAKey();

/// The page's screen, keys and status line. Texts (ASCII or Big5) are shown
/// as UTF-8; a key comes from the keyboard or the page's key buttons.
class WebConsole final : public Console {
 public:
  void Write(std::string_view text) override;
  int ReadKey() override;
  void ShowEnding(RunEnding ending) override;
  void ShowDeviceWriting(uint32_t waitMs) override;
};

}  // namespace zr90
