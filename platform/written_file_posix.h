// The rule of platform/written_file.h on POSIX descriptors, for the files
// of platform/ that write (the run log, the report).
#pragma once

#include <string>

namespace zr90 {

enum class WrittenFileOpening {
  kKeepContents,  // created when missing; the caller empties it once it may
  kAppend,        // created when missing; every write goes to its end
  kCreateNew,     // refused when any name is there already
};

struct WrittenFileDescriptor {
  int descriptor = -1;      // -1 when refused; blocking, close-on-exec
  std::string reason;       // why not, in a few English words
  bool notRegular = false;  // the path names something other than a regular file
};

/// Opens path for writing by the rule of platform/written_file.h.
WrittenFileDescriptor OpenWrittenFile(const std::string& path, WrittenFileOpening opening);

/// Whether OpenWrittenFile takes path, the file closed again at once; when
/// it does not, reason says why.
bool WrittenFileOpens(const std::string& path, WrittenFileOpening opening, std::string& reason);

/// The reason OpenWrittenFile gives for a link it will not follow.
inline constexpr const char* kForeignLinkReason = "a link another user owns in a shared folder";

}  // namespace zr90
