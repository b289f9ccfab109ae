// The one rule by which the tool opens a file it writes (the run log, the
// report, the station's run logs): written_file_posix.cpp /
// written_file_win32.cpp.
//
// - Only a regular file is written. A FIFO, a terminal or a device in its
//   place is refused without waiting on it, since a write to it could hold
//   the run for ever or go nowhere.
// - On POSIX, a symbolic link is not followed when another user owns it in a
//   folder that everyone may write and that is sticky (/tmp): the rule the
//   kernel applies when protected_symlinks is on, so that a link planted
//   there cannot send the tool's writes to a file of the tool's user.
#pragma once

#include <string>

namespace zr90 {

/// Creates the file at path and closes it again; false, with the reason,
/// when any name is there already (a link that points nowhere included), so
/// that two processes picking the same new name never share it.
bool CreateNewFile(const std::string& path, std::string& reason);

}  // namespace zr90
