// Time as the tool needs it: a wrapping 32-bit millisecond tick counter, the
// local wall clock's minutes and seconds, sleeps for the waits, and the endless
// wait that ends a run after a fatal error. The real clock is clock_posix.cpp /
// clock_win32.cpp; tests plug in a virtual clock so that a 60-second limit
// takes microseconds.
#pragma once

#include <chrono>
#include <cstdint>

namespace zr90 {

struct LocalMinuteSecond {
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
};

class Clock {
 public:
  virtual ~Clock() = default;

  /// Milliseconds since some start; wraps after 2^32 ms like GetTickCount.
  virtual uint32_t TickMs() = 0;
  virtual LocalMinuteSecond LocalTime() = 0;

  /// Milliseconds since 1970-01-01 00:00 UTC, for the times a record of the
  /// run carries (never for a limit: the wall clock may jump).
  virtual int64_t UtcMs() {
    using std::chrono::milliseconds;
    return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }

  /// Sleeps about ms milliseconds (0 yields).
  virtual void SleepMs(uint32_t ms) = 0;

  /// The short uncalibrated pause the port search and the generation-1
  /// resends make; any short pause serves.
  virtual void PauseBriefly() = 0;

  /// The endless wait after a fatal error: holds the port and the log open
  /// and never returns. It sleeps; the user ends the tool by closing the
  /// window or with Ctrl-C. A test clock may leave it by throwing.
  [[noreturn]] virtual void WaitWithoutEnd() = 0;

  /// Where a batch run would wait without end: the process exits with the
  /// status instead. A test clock may leave it by throwing.
  [[noreturn]] virtual void EndProcess(int exitStatus) = 0;
};

}  // namespace zr90
