// The run log in the browser build: a file in the page's in-memory file
// system, which holds nothing but regular files and folders.
#include <cerrno>
#include <cstring>

#include "platform/log_file.h"

namespace zr90 {

LogCreation SystemLogFiles::Create(const std::string& path, bool) {
  LogCreation creation;
  creation.file.reset(std::fopen(path.c_str(), "w"));
  if (!creation.file) creation.reason = std::strerror(errno);
  return creation;
}

}  // namespace zr90
