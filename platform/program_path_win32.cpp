// The running program's path on Windows, from GetModuleFileNameW, as UTF-8;
// files by such a path are opened with _wfopen. The narrow calls would go
// through the ANSI code page, which cannot name every folder, and on code
// page 950 a Big5 character whose second byte is 0x5C ('\') would split the
// path. A file beside the program counts only as a disk file: a pipe or a
// device in its place (\\.\pipe\..., NUL, CON) would hold the run at its
// first read or feed it without end.
#include <windows.h>

#include <io.h>

#include <string>

#include "platform/program_path.h"
#include "platform/wide_text_win32.h"

namespace zr90 {

std::string SystemProgramLocation::ProgramPath() {
  // A path cut short to the buffer fills it exactly; the buffer then grows
  // up to the longest path the system allows.
  constexpr size_t kLongestPath = 32768;
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return NarrowText(path, CP_UTF8);
    }
    if (path.size() >= kLongestPath) return {};
    path.resize(path.size() * 2);
  }
}

char SystemProgramLocation::PathSeparator() const { return '\\'; }

std::FILE* SystemProgramLocation::OpenForReading(const std::string& path) {
  const std::wstring wide = WideText(path, CP_UTF8, MB_ERR_INVALID_CHARS);
  if (wide.empty()) return nullptr;
  std::FILE* file = _wfopen(wide.c_str(), L"rb");
  if (file == nullptr) return nullptr;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

}  // namespace zr90
