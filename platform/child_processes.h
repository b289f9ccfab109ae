// The system's child processes: child_processes_posix.cpp /
// child_processes_win32.cpp.
#pragma once

#include <memory>
#include <string>

#include "base/child_processes.h"

namespace zr90 {

/// Who gets the console's Ctrl-C: the children with this process (a bench
/// run that the user stops as a whole), or this process alone (a station
/// that lets the runs in progress finish and passes a second Ctrl-C on).
enum class ChildInterrupts { kWithThisProcess, kPassedOn };

/// Children that run the program at programPath.
std::unique_ptr<ChildProcesses> SystemChildProcesses(std::string programPath,
                                                     ChildInterrupts interrupts = ChildInterrupts::kWithThisProcess);

}  // namespace zr90
