// The running program's path on Linux, from /proc/self/exe, and the files
// beside it, which count only as regular files: a FIFO or a device (a link
// to /dev/zero) in their place would hold the run at their first read.
#include <fcntl.h>
#include <sys/stat.h>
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

std::FILE* SystemProgramLocation::OpenForReading(const std::string& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat node {};
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &node) != 0 || !S_ISREG(node.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
  return file;
}

}  // namespace zr90
