// The program's place in the browser: the root of the in-memory file system,
// where the page puts the settings file from its own stored setting.
#include <cstdio>
#include <string>

#include "platform/program_path.h"

namespace zr90 {

std::string SystemProgramLocation::ProgramPath() { return "/zr90-upgrade"; }

char SystemProgramLocation::PathSeparator() const { return '/'; }

std::FILE* SystemProgramLocation::OpenForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

}  // namespace zr90
