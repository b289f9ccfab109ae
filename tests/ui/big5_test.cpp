// Big5 back to Unicode, the compile-time conversion, and the table that both
// directions share.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "tests/rig/catalogue_fields.h"
#include "ui/big5.h"
#include "ui/big5_literal.h"
#include "ui/big5_table.h"
#include "ui/catalogue.h"

namespace zr90 {
namespace {

using testing::kCatalogueFields;
using testing::kLanguageTextFields;

constexpr Utf8Text kSearch{u8"搜尋ZR90"};
static_assert(kBig5<kSearch>.view() == "\xB7\x6A\xB4\x4D" "ZR90");
constexpr Utf8Text kAsciiOnly{u8"Phase-1\n"};
static_assert(kBig5<kAsciiOnly>.view() == "Phase-1\n");
static_assert(kBig5<kSearch>.text[kBig5<kSearch>.size] == '\0');

// Code points of a UTF-8 text (the texts under test are valid UTF-8).
std::u32string CodePoints(std::string_view utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out += c;
    i += extra + 1;
  }
  return out;
}

std::u16string Utf16(std::string_view utf8) {
  std::u16string out;
  for (char32_t c : CodePoints(utf8)) out += static_cast<char16_t>(c);  // all in the BMP here
  return out;
}

TEST(Big5, EveryChineseTextRoundTripsToItsSource) {
  const MessageCatalogue& big5 = CatalogueFor(kLanguageChinese);
  const MessageCatalogue& source = ChineseCatalogueUtf8();
  for (const auto& field : kCatalogueFields) {
    SCOPED_TRACE(field.name);
    EXPECT_EQ(Big5ToUtf8(big5.*field.member), source.*field.member);
    EXPECT_EQ(Big5ToUtf16(big5.*field.member), Utf16(source.*field.member));
  }
  const LanguageTexts& big5Texts = TextsFor(kLanguageChinese);
  const LanguageTexts& sourceTexts = ChineseTextsUtf8();
  for (const auto& field : kLanguageTextFields) {
    SCOPED_TRACE(field.name);
    EXPECT_EQ(Big5ToUtf8(big5Texts.*field.member), sourceTexts.*field.member);
    EXPECT_EQ(Big5ToUtf16(big5Texts.*field.member), Utf16(sourceTexts.*field.member));
  }
}

TEST(Big5, EnglishTextsPassThrough) {
  for (const auto& field : kCatalogueFields) {
    const std::string_view text = CatalogueFor(kLanguageEnglish).*field.member;
    EXPECT_EQ(Big5ToUtf8(text), text) << field.name;
  }
  EXPECT_EQ(Big5ToUtf16("Updated 37%\n"), u"Updated 37%\n");
}

TEST(Big5, KnownPairs) {
  EXPECT_EQ(Big5ToUtf8("\xB7\x6A\xB4\x4D" "ZR90"), "搜尋ZR90");
  EXPECT_EQ(Big5ToUtf16("\xB7\x6A\xB4\x4D" "ZR90"), u"搜尋ZR90");
  // A trail byte in the ASCII range is part of its pair, not a character.
  EXPECT_EQ(Big5ToUtf8("\xAA\xA9\xA5\xBB"), "版本");
}

bool InTable(uint16_t code) {
  for (const Big5Pair& pair : kBig5Table) {
    if (pair.big5 == code) return true;
  }
  return false;
}

TEST(Big5, WhatCannotBeDecodedBecomesQuestionMarks) {
  ASSERT_FALSE(InTable(0xA440));  // 一, used by none of the texts
  const struct {
    std::string_view big5;
    std::string_view utf8;
  } cases[] = {
      {"\xA4\x40", "?"},                     // valid pair, not in the table: one '?'
      {"AB\xB7", "AB?"},                     // lone lead byte at the end
      {"\xB7!\xB7\x6A", "?!搜"},             // lead byte without a trail byte
      {std::string_view("\x80\xFF", 2), "??"},  // never lead bytes
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Big5ToUtf8(c.big5), c.utf8);
    EXPECT_EQ(Big5ToUtf16(c.big5), Utf16(c.utf8));
  }
}

TEST(Big5Table, SortedUniqueAndWellFormed) {
  std::set<uint16_t> codes;
  for (size_t i = 0; i < kBig5Table.size(); ++i) {
    const Big5Pair& pair = kBig5Table[i];
    if (i > 0) {
      EXPECT_LT(kBig5Table[i - 1].codePoint, pair.codePoint);
    }
    const unsigned lead = pair.big5 >> 8;
    const unsigned trail = pair.big5 & 0xFF;
    EXPECT_TRUE(lead >= 0x81 && lead <= 0xFE) << std::hex << pair.big5;
    EXPECT_TRUE((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE))
        << std::hex << pair.big5;
    EXPECT_TRUE(codes.insert(pair.big5).second) << std::hex << pair.big5;
  }
}

// Exactly the characters of the Chinese texts: a stale table (a text edited
// without running scripts/make_big5_table.py) shows up here.
TEST(Big5Table, HoldsExactlyTheCharactersOfTheTexts) {
  std::set<char32_t> used;
  auto collect = [&used](std::string_view utf8) {
    for (char32_t c : CodePoints(utf8)) {
      if (c >= 0x80) used.insert(c);
    }
  };
  for (const auto& field : kCatalogueFields) collect(ChineseCatalogueUtf8().*field.member);
  for (const auto& field : kLanguageTextFields) collect(ChineseTextsUtf8().*field.member);
  std::set<char32_t> table;
  for (const Big5Pair& pair : kBig5Table) table.insert(pair.codePoint);
  EXPECT_EQ(used, table);
}

}  // namespace
}  // namespace zr90
