// The text of --version, from the image set and the files the build hashed.
#include "app/tool_version_text.h"

#include <cstdio>

#include "app/command_line.h"
#include "upgrade/upgrade.h"
#include "ui/catalogue.h"
#include "ui/device_text.h"

namespace zr90 {
namespace {

// Splits a packed version word into its major and minor parts and formats them as one version
// text.
std::string VersionOf(uint32_t word) { return VersionText(VersionMajor(word), VersionMinor(word)); }

}  // namespace

std::string ToolVersionText(const ImageSet& images, const CarriedFiles& files) {
  // The language comes from the image set's config block: only the Chinese value is named as such,
  // and every other value prints as English.
  const bool chinese = LanguageFromConfigBlock(images) == kLanguageChinese;
  std::string text(kVersionText);
  text += "Carried release: software " + VersionOf(images.app.version) + ", BootLoader " +
          VersionOf(images.bootLoader.version) + ", texts in " +
          (chinese ? "Traditional Chinese" : "English") + "\n";
  for (const CarriedFile& file : files) {
    // Files marked not present get no line at all.
    if (!file.present) continue;
    char line[160];
    // The name is left-aligned in 17 columns and the size right-aligned in 8; snprintf cuts a line
    // longer than 159 characters rather than overrun the buffer.
    std::snprintf(line, sizeof line, "  %-17.*s %8lld bytes  SHA-256 %.*s\n",
                  static_cast<int>(file.name.size()), file.name.data(), static_cast<long long>(file.size),
                  static_cast<int>(file.sha256.size()), file.sha256.data());
    text += line;
  }
  return text;
}

}  // namespace zr90
