// The system clock on Windows.
#include <windows.h>

#include <cstdlib>

#include "platform/clock.h"

namespace zr90 {

uint32_t SystemClock::TickMs() {
  // Wraps after about 49.7 days; every wait takes unsigned differences.
  return GetTickCount();
}

LocalMinuteSecond SystemClock::LocalTime() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {now.wMinute, now.wSecond > 59 ? 59 : now.wSecond};
}

void SystemClock::SleepMs(uint32_t ms) { Sleep(ms); }

void SystemClock::PauseBriefly() { Sleep(1); }

void SystemClock::WaitWithoutEnd() {
  // Sleeps without a processor cost; closing the window or Ctrl-C ends the
  // process through the system's default handling.
  for (;;) Sleep(INFINITE);
}

void SystemClock::EndProcess(int exitStatus) {
  // Flushes and closes the C streams, the run log among them.
  std::exit(exitStatus);
}

}  // namespace zr90
