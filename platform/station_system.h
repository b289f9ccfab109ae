// What the station needs of the operating system beside the child
// processes: the stop signals, whether a given port exists now, new log
// files and how many runs the process can hold at once
// (station_system_posix.cpp / station_system_win32.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/new_file.h"
#include "base/stop_requests.h"

namespace zr90 {

/// Counts Ctrl-C, SIGTERM and SIGHUP (on Windows Ctrl-C and Ctrl-Break)
/// from now on, in place of their usual ending of the process.
std::unique_ptr<StopRequests> WatchStopSignals();

/// Whether the port at this path is there now: a path that names nothing,
/// or a link to a terminal that has gone, is not.
bool PortPresent(const std::string& path);

/// The size of the terminal that standard output goes to, for the station's
/// live view; no columns when it goes elsewhere (a file, a pipe, a dumb
/// terminal) or where the view is not drawn (Windows).
void StandardOutputScreen(size_t& columns, size_t& rows);

/// Creates an empty file at the path only when nothing is there, not even a
/// link, so that two stations in one folder never share a log and a link
/// planted at a log's name is never followed.
NewFile CreateNewFile(const std::string& path);

/// The most runs at once this process's open-file limit leaves room for:
/// each run going holds a pipe, and starting one takes four at once.
size_t DefaultRunLimit();

}  // namespace zr90
