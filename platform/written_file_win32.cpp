// Creating a new file on Windows: CREATE_NEW fails on any name that is
// there already. The path is the narrow one of the command line, as the run
// log's.
#include <windows.h>

#include <string>

#include "platform/written_file.h"

namespace zr90 {

bool CreateNewFile(const std::string& path, std::string& reason) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    reason = error == ERROR_FILE_EXISTS ? "File exists" : "system error " + std::to_string(error);
    return false;
  }
  CloseHandle(file);
  return true;
}

}  // namespace zr90
