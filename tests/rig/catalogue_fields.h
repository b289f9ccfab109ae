// Every field of MessageCatalogue and LanguageTexts by name, made from the
// rows of ui/messages.h, so tests can walk all texts of a language.
#pragma once

#include <array>
#include <string_view>

#include "ui/catalogue.h"

namespace zr90::testing {

template <typename Record>
struct TextField {
  const char* name;
  std::string_view Record::*member;
};

#define ZR90_CATALOGUE_FIELD(name, english, chinese) TextField<MessageCatalogue>{#name, &MessageCatalogue::name},
#define ZR90_LANGUAGE_TEXT_FIELD(name, english, chinese) TextField<LanguageTexts>{#name, &LanguageTexts::name},

inline constexpr std::array kCatalogueFields{ZR90_CATALOGUE_ROWS(ZR90_CATALOGUE_FIELD)};
inline constexpr std::array kLanguageTextFields{ZR90_LANGUAGE_TEXT_ROWS(ZR90_LANGUAGE_TEXT_FIELD)};

#undef ZR90_CATALOGUE_FIELD
#undef ZR90_LANGUAGE_TEXT_FIELD

}  // namespace zr90::testing
