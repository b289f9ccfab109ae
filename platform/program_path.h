// Where the running program lives, as the system says:
// program_path_linux.cpp / program_path_win32.cpp / program_path_web.cpp.
#pragma once

#include <string>

#include "base/program_path.h"

namespace zr90 {

/// The running program's own path, read from the system on every call.
class SystemProgramLocation final : public ProgramLocation {
 public:
  std::string ProgramPath() override;
  char PathSeparator() const override;
  std::FILE* OpenForReading(const std::string& path) override;
};

}  // namespace zr90
