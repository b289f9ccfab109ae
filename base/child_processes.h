// Runs of this same program as child processes, one per device for
// --all-devices and --station (each system's in platform/child_processes.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zr90 {

class ChildProcesses {
 public:
  virtual ~ChildProcesses() = default;

  /// Starts the program with these arguments. Its standard input and
  /// standard error are pipes to this process; its standard output goes
  /// nowhere. False when it could not be started.
  virtual bool Start(const std::vector<std::string>& arguments) = 0;

  /// The next line of child i's standard error, without its line end; false
  /// once that output has ended.
  virtual bool ReadErrorLine(size_t child, std::string& line) = 0;

  /// Without waiting: the next whole line child i has written to its
  /// standard error so far, while it runs; false when none is there yet. A
  /// system without it gives none, and the lines come by ReadErrorLine at
  /// the child's end.
  virtual bool ReadErrorLineIfReady(size_t child, std::string& line) {
    (void)child;
    (void)line;
    return false;
  }

  /// Writes the bytes to child i's standard input, then closes it.
  virtual void FinishInput(size_t child, std::string_view bytes) = 0;

  /// Waits until one of the started children that has not been reported yet
  /// ends: its index and its exit status (128 + the signal's number when a
  /// signal ended it). Only call it while such a child is left.
  virtual std::pair<size_t, int> WaitForAny() = 0;

  /// Without waiting: a started child that has ended and not been reported
  /// yet, as WaitForAny gives it; nothing when none has. Its standard error
  /// stays readable to its end.
  virtual std::optional<std::pair<size_t, int>> TakeEnded() = 0;

  /// Asks child i to stop as Ctrl-C would; it ends as an interrupted run.
  virtual void Interrupt(size_t child) = 0;
};

}  // namespace zr90
