// The program's place in the browser: the root of the in-memory file system,
// where the page puts the settings file from its own stored setting.
#include <string>

#include "app/system_program_location.h"

namespace zr90 {

std::string SystemProgramLocation::ProgramPath() { return "/zr90-upgrade"; }

char SystemProgramLocation::PathSeparator() const { return '/'; }

}  // namespace zr90
