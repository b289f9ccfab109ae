// Creating the run log, a platform service (platform/log_file_<os>.cpp).
// Only a regular file (or a symbolic link to one that the system's rule lets
// the tool follow) is created or emptied; a FIFO, a terminal or a device in
// its place is refused without waiting on it, since a write to it could hold
// the run for ever.
#pragma once

#include <string>

#include "base/upgrade_state.h"

namespace zr90 {

struct LogCreation {
  FilePtr file;             // null when the log could not be created
  std::string reason;       // why not, in a few English words
  bool notRegular = false;  // the path names something other than a regular file
};

class LogFiles {
 public:
  virtual ~LogFiles() = default;
  /// Creates or empties the log (mode "w"). An exclusive log is held for
  /// this process alone until it is closed: a second run given the same path
  /// is refused ("in use by another run") before it empties anything.
  virtual LogCreation Create(const std::string& path, bool exclusive) = 0;
};

}  // namespace zr90
