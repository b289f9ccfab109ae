// The console: text out and one key in. The tool hands the console text in
// its own encoding (ASCII, or Big5 for the Chinese texts); each implementation
// shows it so that it reads correctly: on POSIX the locale decides (a UTF-8
// locale gets UTF-8, any other the Big5 bytes), a Windows console gets UTF-16
// and redirected Windows output the Big5 bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/run_endings.h"

namespace zr90 {

/// ReadKey's result for a key that types no character (an arrow or a
/// function key): one key press, never taken for a letter.
inline constexpr int kKeyWithoutCharacter = 0x100;

class Console {
 public:
  virtual ~Console() = default;

  /// Writes the text and flushes it.
  virtual void Write(std::string_view text) = 0;

  /// One key, unbuffered, not echoed, no Enter needed. Returns the key's byte
  /// (0..255), kKeyWithoutCharacter, or -1 when standard input has ended
  /// (closed pipe, end of file).
  virtual int ReadKey() = 0;

  /// How the run ended, told once before the final key read or the endless
  /// wait, for a console that shows it apart from the text. Text consoles
  /// show nothing: the run's own texts say it.
  virtual void ShowEnding(RunEnding ending) { (void)ending; }

  /// The device writes its BootLoader now and the run waits this long for it
  /// before the final key read.
  virtual void ShowDeviceWriting(uint32_t waitMs) { (void)waitMs; }

  /// The run's one percentage over all its phases, each time its progress
  /// line is printed. Text consoles show nothing more: the line says it.
  virtual void ShowProgress(int percent) { (void)percent; }
};

}  // namespace zr90
