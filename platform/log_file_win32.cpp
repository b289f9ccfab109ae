// The run log on Windows. The path is the narrow one of the command line (or
// "Log.txt"), opened as the C library opens it; a name that reaches a device
// or a pipe (NUL, CON, COM1, \\.\pipe\...) is refused once the system says
// its handle is no disk file. An exclusive log is opened without sharing
// its writes, so a second run's open fails before it empties anything.
#include <windows.h>

#include <io.h>
#include <share.h>

#include <cerrno>
#include <cstring>

#include "platform/log_file.h"

namespace zr90 {

LogCreation SystemLogFiles::Create(const std::string& path, bool exclusive) {
  LogCreation creation;
  _doserrno = 0;
  creation.file.reset(_fsopen(path.c_str(), "w", exclusive ? _SH_DENYWR : _SH_DENYNO));
  if (!creation.file) {
    creation.reason = _doserrno == ERROR_SHARING_VIOLATION ? "in use by another run" : std::strerror(errno);
    return creation;
  }
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(creation.file.get())));
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    creation.file.reset();
    creation.reason = "not a regular file";
    creation.notRegular = true;
  }
  return creation;
}

}  // namespace zr90
