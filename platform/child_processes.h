// The system's child processes: child_processes_posix.cpp /
// child_processes_win32.cpp.
#pragma once

#include <memory>
#include <string>

#include "base/child_processes.h"

namespace zr90 {

/// Children that run the program at programPath.
std::unique_ptr<ChildProcesses> SystemChildProcesses(std::string programPath);

}  // namespace zr90
