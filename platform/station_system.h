// What the station needs of the operating system beside the child
// processes: the stop signals and whether a given port exists now
// (station_system_posix.cpp / station_system_win32.cpp).
#pragma once

#include <memory>
#include <string>

#include "base/stop_requests.h"

namespace zr90 {

/// Counts Ctrl-C, SIGTERM and SIGHUP (on Windows Ctrl-C and Ctrl-Break)
/// from now on, in place of their usual ending of the process.
std::unique_ptr<StopRequests> WatchStopSignals();

/// Whether the port at this path is there now: a path that names nothing,
/// or a link to a terminal that has gone, is not.
bool PortPresent(const std::string& path);

}  // namespace zr90
