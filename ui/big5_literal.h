// Compile-time Big5 (code page 950) for texts written as UTF-8 in the source:
// kBig5<text> is a constant byte array made while compiling, so the program
// carries only the Big5 bytes and the source stays readable Chinese. A
// character missing from ui/big5_table.h stops the build (regenerate the table
// with scripts/make_big5_table.py).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/big5_table.h"

namespace zr90 {

/// A UTF-8 text usable as a template argument; written from a u8"" literal so
/// the bytes are UTF-8 whatever the compiler's execution character set.
template <size_t N>
struct Utf8Text {
  char text[N]{};
  consteval Utf8Text(const char8_t (&source)[N]) {
    for (size_t i = 0; i < N; ++i) text[i] = static_cast<char>(source[i]);
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

/// Big5 bytes with a terminating zero; never longer than the UTF-8 source,
/// because every Chinese character takes three UTF-8 bytes and two Big5 bytes.
template <size_t N>
struct Big5Text {
  char text[N]{};
  size_t size = 0;
  constexpr std::string_view view() const { return {text, size}; }
};

namespace big5_detail {

// Deliberately not constexpr: reaching a call in a constant evaluation makes
// the compiler stop and name the problem.
void CharacterMissingFromBig5Table();
void TextIsNotValidUtf8();

constexpr uint16_t Big5Code(char32_t codePoint) {
  for (const Big5Pair& pair : kBig5Table) {
    if (pair.codePoint == codePoint) return pair.big5;
  }
  CharacterMissingFromBig5Table();
  return 0;
}

constexpr uint8_t Byte(char c) { return static_cast<uint8_t>(c); }

}  // namespace big5_detail

template <size_t N>
consteval Big5Text<N> ToBig5(const Utf8Text<N>& source) {
  using big5_detail::Byte;
  Big5Text<N> out;
  const std::string_view in = source.view();
  size_t i = 0;
  while (i < in.size()) {
    const uint8_t lead = Byte(in[i]);
    if (lead < 0x80) {
      out.text[out.size++] = in[i++];
      continue;
    }
    size_t extra = 0;
    char32_t codePoint = 0;
    if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      codePoint = lead & 0x07;
    } else {
      big5_detail::TextIsNotValidUtf8();
    }
    if (i + extra >= in.size()) big5_detail::TextIsNotValidUtf8();
    for (size_t k = 1; k <= extra; ++k) {
      const uint8_t next = Byte(in[i + k]);
      if ((next & 0xC0) != 0x80) big5_detail::TextIsNotValidUtf8();
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    i += extra + 1;
    const uint16_t code = big5_detail::Big5Code(codePoint);
    out.text[out.size++] = static_cast<char>(code >> 8);
    out.text[out.size++] = static_cast<char>(code & 0xFF);
  }
  return out;
}

/// A UTF-8 text as written, as a constant.
template <Utf8Text S>
inline constexpr std::string_view kUtf8 = S.view();

/// The Big5 bytes of a UTF-8 text, made at compile time.
template <Utf8Text S>
inline constexpr Big5Text<sizeof(S.text)> kBig5 = ToBig5(S);

}  // namespace zr90
