// Where the running program lives, for the settings file beside it.
// program_path_posix.cpp reads /proc/self/exe; program_path_win32.cpp asks
// GetModuleFileNameA.
#pragma once

#include <string>

namespace zr90 {

class ProgramLocation {
 public:
  virtual ~ProgramLocation() = default;
  /// Full path of the running program; empty when the system cannot say.
  virtual std::string ProgramPath() = 0;
  /// The separator between directory levels in that path.
  virtual char PathSeparator() const = 0;
};

}  // namespace zr90
