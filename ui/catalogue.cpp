// The English and Chinese tables of the catalogue, made from the rows of
// ui/messages.h: the English texts as they are, the Chinese ones converted
// to Big5 while compiling.
#include "ui/catalogue.h"

#include "base/upgrade_state.h"
#include "ui/big5_literal.h"

namespace zr90 {
namespace {

#define ZR90_ENGLISH_TEXT(name, english, chinese) .name = english,
#define ZR90_BIG5_TEXT(name, english, chinese) .name = kBig5<chinese>.view(),

constexpr MessageCatalogue kEnglish{ZR90_CATALOGUE_ROWS(ZR90_ENGLISH_TEXT)};
constexpr MessageCatalogue kChinese{ZR90_CATALOGUE_ROWS(ZR90_BIG5_TEXT)};
constexpr LanguageTexts kEnglishTexts{ZR90_LANGUAGE_TEXT_ROWS(ZR90_ENGLISH_TEXT)};
constexpr LanguageTexts kChineseTexts{ZR90_LANGUAGE_TEXT_ROWS(ZR90_BIG5_TEXT)};

#undef ZR90_ENGLISH_TEXT
#undef ZR90_BIG5_TEXT

}  // namespace

const MessageCatalogue& CatalogueFor(uint8_t language) {
  return language == kLanguageChinese ? kChinese : kEnglish;
}

const LanguageTexts& TextsFor(uint8_t language) {
  return language == kLanguageChinese ? kChineseTexts : kEnglishTexts;
}

void FillMessageCatalogue(UpgradeState& state) { state.output.messages = &CatalogueFor(state.output.Language); }

}  // namespace zr90
