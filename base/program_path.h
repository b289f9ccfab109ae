// Where the running program lives, for the settings file beside it.
// program_path_posix.cpp reads /proc/self/exe; program_path_win32.cpp asks
// GetModuleFileNameW and gives the path as UTF-8, so that a folder name in
// any language survives (and no Big5 trail byte passes for a separator).
#pragma once

#include <cstdio>
#include <string>

namespace zr90 {

class ProgramLocation {
 public:
  virtual ~ProgramLocation() = default;
  /// Full path of the running program; empty when the system cannot say.
  virtual std::string ProgramPath() = 0;
  /// The separator between directory levels in that path.
  virtual char PathSeparator() const = 0;
  /// Opens a file for reading, by a path in ProgramPath's form; null when it
  /// cannot be opened. The caller closes it.
  virtual std::FILE* OpenForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }
};

}  // namespace zr90
