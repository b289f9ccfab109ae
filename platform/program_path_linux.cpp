// The running program's path on Linux, from /proc/self/exe.
#include <unistd.h>

#include <string>

#include "platform/program_path.h"

namespace zr90 {

std::string SystemProgramLocation::ProgramPath() {
  // readlink does not say whether the path was cut short, so the buffer
  // grows until the path fits with room to spare.
  std::string path(256, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return {};
    if (static_cast<size_t>(length) < path.size()) {
      path.resize(static_cast<size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

char SystemProgramLocation::PathSeparator() const { return '/'; }

std::FILE* SystemProgramLocation::OpenForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

}  // namespace zr90
