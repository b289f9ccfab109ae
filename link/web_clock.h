// The clock of the browser page: clock_web.cpp.
#pragma once

#include <cstdint>

#include "base/clock.h"

namespace zr90 {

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
