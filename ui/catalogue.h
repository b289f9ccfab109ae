// The texts that differ between English and Traditional Chinese. The Chinese
// texts are Big5 (code page 950) bytes; they are written as Chinese in
// catalogue.cpp and turned into Big5 at compile time.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/message_catalogue.h"

namespace zr90 {

struct UpgradeState;

/// The catalogue of one language (kLanguageChinese or kLanguageEnglish; any
/// other value gives English). Every entry is zero-terminated.
const MessageCatalogue& CatalogueFor(uint8_t language);

/// Fills state.messages for state.Language.
void FillMessageCatalogue(UpgradeState& state);

/// Language-dependent texts that are not catalogue entries (the version
/// report's frame lines, the closing texts after Phase-3, the Linux
/// permission hint, the line for a port another program holds), chosen by
/// the printing code.
struct LanguageTexts {
  std::string_view currentTitleFormat;   // " \n//==========%s====...//\n"
  std::string_view latestFrameLine;      // closing frame when nothing is needed
  std::string_view newListFrameLine;     // closing frame of the new-version list
  std::string_view closingText1;         // after Phase-3
  std::string_view closingText2;
  std::string_view logUnavailable;       // "Log.txt" could not be created
  std::string_view permissionHintFormat; // %s port, %s group, %s group again
  std::string_view portInUseFormat;      // %s port
};

/// The texts of one language, chosen as for CatalogueFor. Every text is
/// zero-terminated, so data() may be passed as a C string.
/// permissionHintFormat takes three strings: the port path, the group that
/// may open it, and the same group again (for the usermod command);
/// portInUseFormat one, the port path.
const LanguageTexts& TextsFor(uint8_t language);

/// The Chinese catalogue and texts as written in the source (UTF-8), before
/// their conversion to Big5.
const MessageCatalogue& ChineseCatalogueUtf8();
const LanguageTexts& ChineseTextsUtf8();

}  // namespace zr90
