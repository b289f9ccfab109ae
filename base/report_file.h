// The file --report appends to: one record per line, each written whole or
// not at all, so that runs appending to the same file at once never
// interleave or tear a line. Until its record is appended, a run keeps a
// pending one that is written if Ctrl-C, SIGTERM or a closed console window
// ends the process first. Each system's in platform/report_file.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zr90 {

/// The record a signal would write: the text without its ending
/// (base/record_ending.h), which the file adds with the moment and the exit
/// status of the signal. Where a phase is running, the file also puts its
/// duration at runningDurationAt: the milliseconds from runningSinceTickMs
/// (the tick counter of base/clock.h) to the signal.
struct PendingRecord {
  static constexpr size_t kNoRunningPhase = static_cast<size_t>(-1);

  std::string_view text;
  size_t runningDurationAt = kNoRunningPhase;
  uint32_t runningSinceTickMs = 0;
};

class ReportFile {
 public:
  virtual ~ReportFile() = default;

  /// Appends the line (ending in a line feed) whole and drops the pending
  /// record. False when the system did not take it whole: then nothing of
  /// it stays in the file, and WriteFailure says why.
  virtual bool Append(std::string_view line) = 0;

  /// Replaces the pending record.
  virtual void KeepPending(const PendingRecord& record) = 0;

  /// Why the last Append failed, naming the file ("--report PATH: ...").
  virtual std::string_view WriteFailure() const { return {}; }
};

}  // namespace zr90
