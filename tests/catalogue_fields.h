// Every field of MessageCatalogue and LanguageTexts by name, so tests can walk
// all texts of a language.
#pragma once

#include <array>
#include <string_view>

#include "ui/catalogue.h"

namespace zr90::testing {

// Pairs a field's name with a pointer to that field, so a test can loop over a record's texts and
// read each one with record.*member.
template <typename Record>
struct TextField {
  // The field's identifier as written in the record, so a failing check can name the text.
  const char* name;
  // Applied with .*, e.g. catalogue.*kCatalogueFields[0].member reads catalogue.searchDevice.
  std::string_view Record::*member;
};

// The 19 in the type must match the entries: fewer leave trailing entries with a null name and
// member, and more do not compile. A new field of MessageCatalogue is walked only once it is added
// here.
inline constexpr std::array<TextField<MessageCatalogue>, 19> kCatalogueFields{{
    {"searchDevice", &MessageCatalogue::searchDevice},
    {"toolTitle", &MessageCatalogue::toolTitle},
    {"startUpdate", &MessageCatalogue::startUpdate},
    {"searchFailed", &MessageCatalogue::searchFailed},
    {"searchHint1", &MessageCatalogue::searchHint1},
    {"searchHint2", &MessageCatalogue::searchHint2},
    {"searchHint3", &MessageCatalogue::searchHint3},
    {"searchHint4", &MessageCatalogue::searchHint4},
    {"currentVersionTitle", &MessageCatalogue::currentVersionTitle},
    {"serialLabel", &MessageCatalogue::serialLabel},
    {"bootLoaderLabel", &MessageCatalogue::bootLoaderLabel},
    {"softwareLabel", &MessageCatalogue::softwareLabel},
    {"newVersionTitle", &MessageCatalogue::newVersionTitle},
    {"newBootLoaderLabel", &MessageCatalogue::newBootLoaderLabel},
    {"newSoftwareLabel", &MessageCatalogue::newSoftwareLabel},
    {"updateQuestion", &MessageCatalogue::updateQuestion},
    {"latestSoftware", &MessageCatalogue::latestSoftware},
    {"pressAnyKey", &MessageCatalogue::pressAnyKey},
    {"updateFailed", &MessageCatalogue::updateFailed},
}};

// A separate table because a member pointer's type names its record; the same count rule holds for
// its 8 entries.
inline constexpr std::array<TextField<LanguageTexts>, 8> kLanguageTextFields{{
    {"currentTitleFormat", &LanguageTexts::currentTitleFormat},
    {"latestFrameLine", &LanguageTexts::latestFrameLine},
    {"newListFrameLine", &LanguageTexts::newListFrameLine},
    {"closingText1", &LanguageTexts::closingText1},
    {"closingText2", &LanguageTexts::closingText2},
    {"logUnavailable", &LanguageTexts::logUnavailable},
    {"permissionHintFormat", &LanguageTexts::permissionHintFormat},
    {"portInUseFormat", &LanguageTexts::portInUseFormat},
}};

}  // namespace zr90::testing
