// The console: text out and one key in. The tool hands the console text in
// its own encoding (ASCII, or Big5 for the Chinese texts); each implementation
// shows it so that it reads correctly on its terminal (UTF-8 terminals get
// UTF-8, Windows consoles UTF-16), and passes it unchanged when redirected.
#pragma once

#include <string_view>

namespace zr90 {

class Console {
 public:
  virtual ~Console() = default;

  /// Writes the text and flushes it.
  virtual void Write(std::string_view text) = 0;

  /// One key, unbuffered, not echoed, no Enter needed. Returns the key's byte
  /// (0..255), or -1 when standard input has ended (closed pipe, end of file).
  virtual int ReadKey() = 0;
};

}  // namespace zr90
