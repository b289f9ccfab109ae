// The system's own clock: clock_posix.cpp / clock_win32.cpp; the browser
// page's: clock_web.cpp.
#pragma once

#include <cstdint>

#include "base/clock.h"

namespace zr90 {

/// The monotonic millisecond counter, the local wall clock and real sleeps.
class SystemClock final : public Clock {
 public:
  uint32_t TickMs() override;
  LocalMinuteSecond LocalTime() override;
  void SleepMs(uint32_t ms) override;
  void PauseBriefly() override;
  [[noreturn]] void WaitWithoutEnd() override;
  [[noreturn]] void EndProcess(int exitStatus) override;
};

/// performance.now() and the page's local time; sleeps hand the page back to
/// the browser until their timer fires.
class WebClock final : public Clock {
 public:
  uint32_t TickMs() override;
  LocalMinuteSecond LocalTime() override;
  void SleepMs(uint32_t ms) override;
  void PauseBriefly() override;
  [[noreturn]] void WaitWithoutEnd() override;
  [[noreturn]] void EndProcess(int exitStatus) override;
};

}  // namespace zr90
