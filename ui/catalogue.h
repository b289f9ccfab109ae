// The texts that differ between English and Traditional Chinese, as records
// with one field per row of ui/messages.h. The Chinese texts are Big5 (code
// page 950) bytes, converted from the rows while compiling; the program
// carries the English texts and those Big5 bytes. The POSIX and Windows
// consoles make their UTF-8 or UTF-16 from the Big5 bytes at run time
// (ui/big5.h), so every printed Chinese text goes through the same table.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui/big5_literal.h"
#include "ui/messages.h"

namespace zr90 {

struct UpgradeState;

inline constexpr uint8_t kLanguageChinese = 1;
inline constexpr uint8_t kLanguageEnglish = 2;

#define ZR90_TEXT_FIELD(name, english, chinese) std::string_view name;

struct MessageCatalogue {
  ZR90_CATALOGUE_ROWS(ZR90_TEXT_FIELD)
};

/// Language-dependent texts that are not catalogue entries (the version
/// report's frame lines, the closing texts after Phase-3, the Linux
/// permission hint, the line for a port another program holds), chosen by
/// the printing code. permissionHintFormat takes three strings: the port
/// path, the group that may open it, and the same group again (for the
/// usermod command); portInUseFormat the port path; currentTitleFormat the
/// title.
struct LanguageTexts {
  ZR90_LANGUAGE_TEXT_ROWS(ZR90_TEXT_FIELD)
};

#undef ZR90_TEXT_FIELD

/// The catalogue of one language (kLanguageChinese or kLanguageEnglish; any
/// other value gives English). Every entry is zero-terminated.
const MessageCatalogue& CatalogueFor(uint8_t language);

/// Points state.output.messages at the catalogue of state.output.Language.
void FillMessageCatalogue(UpgradeState& state);

/// The texts of one language, chosen as for CatalogueFor. Every text is
/// zero-terminated, so data() may be passed as a C string.
const LanguageTexts& TextsFor(uint8_t language);

#define ZR90_UTF8_TEXT(name, english, chinese) .name = kUtf8<chinese>,

/// The Chinese texts as written in the rows (UTF-8), before their conversion
/// to Big5. Defined here, inline, so that only a program that asks for them
/// (the tests) carries them.
inline const MessageCatalogue& ChineseCatalogueUtf8() {
  static constexpr MessageCatalogue kTable{ZR90_CATALOGUE_ROWS(ZR90_UTF8_TEXT)};
  return kTable;
}

inline const LanguageTexts& ChineseTextsUtf8() {
  static constexpr LanguageTexts kTable{ZR90_LANGUAGE_TEXT_ROWS(ZR90_UTF8_TEXT)};
  return kTable;
}

#undef ZR90_UTF8_TEXT

}  // namespace zr90
