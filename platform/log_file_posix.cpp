// The run log on POSIX systems. The file is opened without O_TRUNC and with
// O_NONBLOCK, so that neither a FIFO without a reader nor a terminal can
// hold the open, and only emptied once fstat has shown a regular file (and,
// for an exclusive log, once its lock is held).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/log_file.h"

namespace zr90 {
namespace {

LogCreation Refused(std::string reason, bool notRegular = false) {
  LogCreation creation;
  creation.reason = std::move(reason);
  creation.notRegular = notRegular;
  return creation;
}

LogCreation RefusedWithClose(int fd, std::string reason, bool notRegular = false) {
  close(fd);
  return Refused(std::move(reason), notRegular);
}

bool IsRegular(const struct stat& node) { return S_ISREG(node.st_mode); }

}  // namespace

LogCreation SystemLogFiles::Create(const std::string& path, bool exclusive) {
  struct stat node {};
  if (stat(path.c_str(), &node) == 0 && !IsRegular(node)) return Refused("not a regular file", true);
  int fd = -1;
  do {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Refused(std::strerror(errno));
  // Checked again on the descriptor: the path may have changed since.
  if (fstat(fd, &node) != 0) return RefusedWithClose(fd, std::strerror(errno));
  if (!IsRegular(node)) return RefusedWithClose(fd, "not a regular file", true);
  if (exclusive && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    return RefusedWithClose(fd, "in use by another run");
  }
  if (ftruncate(fd, 0) != 0) return RefusedWithClose(fd, std::strerror(errno));
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, "w");
  if (file == nullptr) return RefusedWithClose(fd, std::strerror(errno));
  LogCreation creation;
  creation.file.reset(file);
  return creation;
}

}  // namespace zr90
