// The language-dependent texts the run holds in its state record: the
// catalogue of the chosen language, filled by ui/catalogue.cpp.
#pragma once

#include <cstdint>
#include <string_view>

namespace zr90 {

inline constexpr uint8_t kLanguageChinese = 1;
inline constexpr uint8_t kLanguageEnglish = 2;

struct MessageCatalogue {
  std::string_view searchDevice;
  std::string_view toolTitle;
  std::string_view startUpdate;
  std::string_view searchFailed;
  std::string_view searchHint1;
  std::string_view searchHint2;
  std::string_view searchHint3;
  std::string_view searchHint4;
  std::string_view currentVersionTitle;
  std::string_view serialLabel;
  std::string_view bootLoaderLabel;
  std::string_view softwareLabel;
  std::string_view newVersionTitle;
  std::string_view newBootLoaderLabel;
  std::string_view newSoftwareLabel;
  std::string_view updateQuestion;
  std::string_view latestSoftware;
  std::string_view pressAnyKey;
  std::string_view updateFailed;
};

}  // namespace zr90
