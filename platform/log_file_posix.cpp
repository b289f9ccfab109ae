// The run log on POSIX systems, opened by the rule of
// platform/written_file.h without emptying it, and only emptied once it is
// known to be a regular file (and, for an exclusive log, once its lock is
// held).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/log_file.h"
#include "platform/written_file_posix.h"

namespace zr90 {
namespace {

LogCreation Refused(std::string reason, bool notRegular = false) {
  LogCreation creation;
  creation.reason = std::move(reason);
  creation.notRegular = notRegular;
  return creation;
}

LogCreation RefusedWithClose(int fd, std::string reason) {
  close(fd);
  return Refused(std::move(reason));
}

}  // namespace

LogCreation SystemLogFiles::Create(const std::string& path, bool exclusive) {
  const WrittenFileDescriptor opened = OpenWrittenFile(path, WrittenFileOpening::kKeepContents);
  if (opened.descriptor < 0) return Refused(opened.reason, opened.notRegular);
  const int fd = opened.descriptor;
  if (exclusive && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    return RefusedWithClose(fd, "in use by another run");
  }
  if (ftruncate(fd, 0) != 0) return RefusedWithClose(fd, std::strerror(errno));
  std::FILE* file = fdopen(fd, "w");
  if (file == nullptr) return RefusedWithClose(fd, std::strerror(errno));
  LogCreation creation;
  creation.file.reset(file);
  return creation;
}

}  // namespace zr90
