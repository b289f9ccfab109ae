// Big5 (code page 950) back to Unicode through the same table that turned the
// Chinese texts into Big5, for consoles and logs that want UTF-8 or UTF-16.
#include "ui/big5.h"

#include <cstdint>
#include <optional>

#include "ui/big5_table.h"

namespace zr90 {
namespace {

constexpr bool IsLeadByte(uint8_t byte) { return byte >= 0x81 && byte <= 0xFE; }

constexpr bool IsTrailByte(uint8_t byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xFE);
}

std::optional<char32_t> CodePointOf(uint16_t big5) {
  for (const Big5Pair& pair : kBig5Table) {
    if (pair.big5 == big5) return pair.codePoint;
  }
  return std::nullopt;
}

// Calls emit(code point) for each character; ASCII passes through, a pair not
// in the table or a lead byte without its trail byte becomes '?'.
template <typename Emit>
void Decode(std::string_view big5, Emit emit) {
  size_t i = 0;
  while (i < big5.size()) {
    const auto byte = static_cast<uint8_t>(big5[i]);
    if (byte < 0x80) {
      emit(char32_t{byte});
      ++i;
      continue;
    }
    if (IsLeadByte(byte) && i + 1 < big5.size() &&
        IsTrailByte(static_cast<uint8_t>(big5[i + 1]))) {
      const auto code =
          static_cast<uint16_t>(byte << 8 | static_cast<uint8_t>(big5[i + 1]));
      emit(CodePointOf(code).value_or(U'?'));
      i += 2;
      continue;
    }
    emit(U'?');
    ++i;
  }
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    const char32_t v = c - 0x10000;
    out += static_cast<char16_t>(0xD800 | (v >> 10));
    out += static_cast<char16_t>(0xDC00 | (v & 0x3FF));
  }
}

}  // namespace

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Big5ToUtf8(std::string_view big5) {
  std::string out;
  out.reserve(big5.size() * 3 / 2);
  Decode(big5, [&out](char32_t c) { AppendUtf8(out, c); });
  return out;
}

std::u16string Big5ToUtf16(std::string_view big5) {
  std::u16string out;
  out.reserve(big5.size());
  Decode(big5, [&out](char32_t c) { AppendUtf16(out, c); });
  return out;
}

}  // namespace zr90
