// The settings file. The access code is a build setting (ZR90_ACCESS_CODE),
// not a literal here; the value read is formatted as signed decimal and
// compared with the code's two digits, so "0073" counts and "-73" does not.
#include "upgrade/settings.h"

#include <cstdio>
#include <memory>

#include "upgrade/ini_file.h"
#include "base/program_path.h"
#include "base/upgrade_state.h"

#ifndef ZR90_ACCESS_CODE_TEXT
#error "ZR90_ACCESS_CODE_TEXT must come from the build (ZR90_ACCESS_CODE)"
#endif

namespace zr90 {

std::string SettingsPath(UpgradeState& state) {
  ProgramLocation& program = *state.platform.program;
  const std::string path = program.ProgramPath();
  const size_t lastSeparator = path.rfind(program.PathSeparator());
  if (lastSeparator == std::string::npos) return {};
  return path.substr(0, lastSeparator + 1) + kSettingsFileName;
}

bool ReadEngineeringMode(UpgradeState& state) {
  const std::string path = SettingsPath(state);
  if (path.empty()) return false;
  // Opened by the platform, which knows how to reach any folder name.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(state.platform.program->OpenForReading(path),
                                                             &std::fclose);
  const int32_t value = ReadIniInteger(file.get(), "Vantorel", "Factory2", 0);
  char text[16];
  std::snprintf(text, sizeof text, "%i", value);
  return std::string_view(text) == ZR90_ACCESS_CODE_TEXT;
}

}  // namespace zr90
