// Creating the run log: log_file_posix.cpp / log_file_win32.cpp /
// log_file_web.cpp. Only a regular file (or a symbolic link to one) is
// created or emptied; a FIFO, a terminal or a device in its place is refused
// without waiting on it, since a write to it could block the run for ever.
#pragma once

#include <string>

#include "base/upgrade_state.h"

namespace zr90 {

struct LogCreation {
  FilePtr file;            // null when the log could not be created
  std::string reason;      // why not, in a few English words
  bool notRegular = false;  // the path names something other than a regular file
};

/// Creates or empties the log (mode "w"). An exclusive log is held for this
/// process alone until it is closed: a second run given the same path is
/// refused ("in use by another run") instead of writing into the first's.
LogCreation CreateLogFile(const std::string& path, bool exclusive);

}  // namespace zr90
