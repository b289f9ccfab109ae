// The system's report file for --report and the PC's name it records:
// report_file_posix.cpp / report_file_win32.cpp.
#pragma once

#include <memory>
#include <string>

#include "base/report_file.h"

namespace zr90 {

/// The system's report file at path, opened for appending (created when
/// missing) by the rule of platform/written_file.h, which writes its pending
/// record when a signal ends the process. Null, with the reason in error,
/// when it cannot be opened. One per process. On POSIX, opening it also
/// ignores SIGXFSZ, so that a write past a file-size limit fails (and is
/// said) instead of ending the run.
std::unique_ptr<ReportFile> OpenSystemReportFile(const std::string& path, std::string& error);

/// Whether the file at path can be opened for appending by the same rule
/// (it is created when missing); the reason in error when not. The
/// many-device runs check it before any run starts.
bool ReportFileOpens(const std::string& path, std::string& error);

/// The PC's name as UTF-8; empty when the system cannot say.
std::string SystemHostName();

/// The moments inside the report file where a signal must find a whole
/// record, and a probe the tests call there (none in the tool).
enum class ReportFileMoment {
  kPendingFilled,  // KeepPending: the new record is in place, not yet the one a signal writes
  kAppending,      // Append: the pending record dropped, the line not yet written
};
void SetReportFileProbe(void (*probe)(ReportFileMoment));

}  // namespace zr90
