// Engineering mode: switched on by the settings file beside the program
// ("Vantorel_ZR90.ini", section "Vantorel", key "Factory2") when the key's
// value is the engineering access code.
#pragma once

#include <cstdint>
#include <string>

namespace zr90 {

struct UpgradeState;

inline constexpr const char* kSettingsFileName = "Vantorel_ZR90.ini";

/// The settings file's path: the program's directory, its separator, the
/// file name. Empty when the program's path has no directory part.
std::string SettingsPath(UpgradeState& state);

/// Whether engineering mode is on. Prints nothing.
bool ReadEngineeringMode(UpgradeState& state);

}  // namespace zr90
