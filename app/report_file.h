// The file --report appends to: one record per line, each written with one
// write in append mode, so that runs appending to the same file at once never
// interleave or tear a line. Until its record is appended, a run keeps a
// pending one that is written if Ctrl-C, SIGTERM or a closed console window
// ends the process first. report_file_posix.cpp / report_file_win32.cpp.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zr90 {

class ReportFile {
 public:
  virtual ~ReportFile() = default;

  /// Appends the line (ending in a line feed) with one write and drops the
  /// pending record; false when the system did not take it whole.
  virtual bool Append(std::string_view line) = 0;

  /// Replaces the pending record: a record without its ending
  /// (app/record_ending.h), which the file adds with the moment and the
  /// exit status of the signal that ends the process.
  virtual void KeepPending(std::string_view recordWithoutEnding) = 0;
};

/// The system's report file at path, opened for appending (created when
/// missing), which writes its pending record when a signal ends the
/// process. Null, with the system's reason in error, when it cannot be
/// opened. One per process.
std::unique_ptr<ReportFile> OpenSystemReportFile(const std::string& path, std::string& error);

/// The PC's name as UTF-8; empty when the system cannot say.
std::string SystemHostName();

}  // namespace zr90
