// Opening the files the tool writes on POSIX systems. The open never waits:
// O_NONBLOCK keeps a FIFO without a reader or a terminal from holding it,
// and the descriptor is kept only once fstat shows a regular file; it is
// made blocking again for the writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/written_file.h"
#include "platform/written_file_posix.h"

namespace zr90 {
namespace {

WrittenFileDescriptor Refused(std::string reason, bool notRegular = false) {
  WrittenFileDescriptor opened;
  opened.reason = std::move(reason);
  opened.notRegular = notRegular;
  return opened;
}

WrittenFileDescriptor RefusedWithClose(int descriptor, std::string reason, bool notRegular = false) {
  close(descriptor);
  return Refused(std::move(reason), notRegular);
}

// A link at path that the kernel's protected_symlinks rule would not let
// this process follow: in a sticky folder that everyone may write, a link
// is followed only by its owner, or when the folder's owner owns it.
bool ForeignLinkInSharedFolder(const std::string& path) {
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  struct stat shared {};
  if (stat(folder.c_str(), &shared) != 0) return false;
  const bool everyoneWritesAndSticky = (shared.st_mode & S_ISVTX) != 0 && (shared.st_mode & S_IWOTH) != 0;
  return everyoneWritesAndSticky && link.st_uid != geteuid() && link.st_uid != shared.st_uid;
}

int OpenFlags(WrittenFileOpening opening) {
  const int always = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  switch (opening) {
    case WrittenFileOpening::kKeepContents: return always;
    case WrittenFileOpening::kAppend: return always | O_APPEND;
    case WrittenFileOpening::kCreateNew: return always | O_EXCL;
  }
  return always;
}

}  // namespace

WrittenFileDescriptor OpenWrittenFile(const std::string& path, WrittenFileOpening opening) {
  if (ForeignLinkInSharedFolder(path)) return Refused(kForeignLinkReason);
  struct stat node {};
  if (opening != WrittenFileOpening::kCreateNew && stat(path.c_str(), &node) == 0 && !S_ISREG(node.st_mode)) {
    return Refused("not a regular file", true);
  }
  int descriptor = -1;
  do {
    descriptor = open(path.c_str(), OpenFlags(opening), 0666);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return Refused(std::strerror(errno));
  // Looked at again through the descriptor: the path may have changed since.
  if (fstat(descriptor, &node) != 0) return RefusedWithClose(descriptor, std::strerror(errno));
  if (!S_ISREG(node.st_mode)) return RefusedWithClose(descriptor, "not a regular file", true);
  // A link planted between the look and the open is refused as well.
  if (ForeignLinkInSharedFolder(path)) return RefusedWithClose(descriptor, kForeignLinkReason);
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags >= 0) fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  WrittenFileDescriptor opened;
  opened.descriptor = descriptor;
  return opened;
}

bool WrittenFileOpens(const std::string& path, WrittenFileOpening opening, std::string& reason) {
  const WrittenFileDescriptor opened = OpenWrittenFile(path, opening);
  if (opened.descriptor < 0) {
    reason = opened.reason;
    return false;
  }
  close(opened.descriptor);
  return true;
}

bool CreateNewFile(const std::string& path, std::string& reason) {
  return WrittenFileOpens(path, WrittenFileOpening::kCreateNew, reason);
}

}  // namespace zr90
