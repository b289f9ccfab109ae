// The run log as the system creates it:
// log_file_posix.cpp / log_file_win32.cpp / log_file_web.cpp.
#pragma once

#include <string>

#include "base/log_file.h"

namespace zr90 {

class SystemLogFiles final : public LogFiles {
 public:
  LogCreation Create(const std::string& path, bool exclusive) override;
};

}  // namespace zr90
