// Big5 (code page 950) for the Chinese texts: compile-time conversion of the
// catalogue's UTF-8 source text into Big5 bytes, and the way back for consoles
// that want UTF-8 or UTF-16. Only the characters the tool's texts use are in
// the table; anything else converts to '?'.
#pragma once

#include <string>
#include <string_view>

namespace zr90 {

/// Big5 bytes (ASCII passes through) to UTF-8.
std::string Big5ToUtf8(std::string_view big5);

/// Big5 bytes (ASCII passes through) to UTF-16.
std::u16string Big5ToUtf16(std::string_view big5);

/// One code point appended as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

}  // namespace zr90
