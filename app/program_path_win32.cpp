// The running program's path on Windows, from GetModuleFileNameA.
#include <windows.h>

#include <string>

#include "app/system_program_location.h"

namespace zr90 {

std::string SystemProgramLocation::ProgramPath() {
  // A path cut short to the buffer fills it exactly; the buffer then grows
  // up to the longest path the system allows.
  constexpr size_t kLongestPath = 32768;
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= kLongestPath) return {};
    path.resize(path.size() * 2);
  }
}

char SystemProgramLocation::PathSeparator() const { return '\\'; }

}  // namespace zr90
