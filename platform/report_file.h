// The system's report file for --report and the PC's name it records:
// report_file_posix.cpp / report_file_win32.cpp.
#pragma once

#include <memory>
#include <string>

#include "base/report_file.h"

namespace zr90 {

/// The system's report file at path, opened for appending (created when
/// missing), which writes its pending record when a signal ends the
/// process. Null, with the system's reason in error, when it cannot be
/// opened. One per process.
std::unique_ptr<ReportFile> OpenSystemReportFile(const std::string& path, std::string& error);

/// The PC's name as UTF-8; empty when the system cannot say.
std::string SystemHostName();

}  // namespace zr90
