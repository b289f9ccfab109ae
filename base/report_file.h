// The file --report appends to: one record per line, each written with one
// write in append mode, so that runs appending to the same file at once never
// interleave or tear a line. Until its record is appended, a run keeps a
// pending one that is written if Ctrl-C, SIGTERM or a closed console window
// ends the process first. Each system's in platform/report_file.h.
#pragma once

#include <string_view>

namespace zr90 {

class ReportFile {
 public:
  virtual ~ReportFile() = default;

  /// Appends the line (ending in a line feed) with one write and drops the
  /// pending record; false when the system did not take it whole.
  virtual bool Append(std::string_view line) = 0;

  /// Replaces the pending record: a record without its ending
  /// (base/record_ending.h), which the file adds with the moment and the
  /// exit status of the signal that ends the process.
  virtual void KeepPending(std::string_view recordWithoutEnding) = 0;
};

}  // namespace zr90
