// The system clock on POSIX systems.
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/clock.h"

namespace zr90 {
namespace {

void SleepFor(timespec wait) {
  timespec left{};
  while (nanosleep(&wait, &left) != 0 && errno == EINTR) wait = left;
}

}  // namespace

uint32_t SystemClock::TickMs() {
  // CLOCK_MONOTONIC does not jump with the wall clock; its low 32 bits of
  // milliseconds wrap like GetTickCount.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000U + static_cast<uint64_t>(now.tv_nsec) / 1000000U;
  return static_cast<uint32_t>(ms);
}

LocalMinuteSecond SystemClock::LocalTime() {
  const time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) == nullptr) return {};
  return {local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec};
}

void SystemClock::SleepMs(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  SleepFor(timespec{static_cast<time_t>(ms / 1000U), static_cast<long>(ms % 1000U) * 1000000L});
}

void SystemClock::PauseBriefly() { SleepFor(timespec{0, 1000000L}); }

void SystemClock::WaitWithoutEnd() {
  // Sleeps without a processor cost; a signal still ends the process by its
  // own handler or default action.
  for (;;) pause();
}

void SystemClock::EndProcess(int exitStatus) {
  // Flushes and closes the C streams, the run log among them.
  std::exit(exitStatus);
}

}  // namespace zr90
