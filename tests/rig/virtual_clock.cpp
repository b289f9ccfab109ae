// Virtual time for in-process tests.
#include "tests/rig/virtual_clock.h"

#include <string>

namespace zr90::sim {

EndlessWait::EndlessWait(uint64_t at)
    : std::runtime_error("endless wait entered at " + std::to_string(at) + " us"), atUs(at) {}

ProcessEnded::ProcessEnded(int status)
    : std::runtime_error("process ended with status " + std::to_string(status)), exitStatus(status) {}

VirtualTimeExhausted::VirtualTimeExhausted(uint64_t at)
    : std::runtime_error("virtual time limit reached at " + std::to_string(at) + " us"), atUs(at) {}

VirtualClock::VirtualClock(uint32_t startTickMs, WallTime startWall)
    : startTickMs_(startTickMs), startWall_(startWall) {}

// The tick is read before the tick cost is charged, and the cast to 32 bits wraps it: with
// startTickMs 0xFFFFFFF0 and 20 ms of virtual time the sum is 0x100000004, so TickMs returns 4.
uint32_t VirtualClock::TickMs() {
  const uint32_t tick = static_cast<uint32_t>(startTickMs_ + nowUs_ / 1000);
  if (tickCostUs_ != 0) Advance(tickCostUs_);
  return tick;
}

LocalMinuteSecond VirtualClock::LocalTime() {
  const uint64_t startSeconds = static_cast<uint64_t>(startWall_.hour) * 3600 +
                                static_cast<uint64_t>(startWall_.minute) * 60 +
                                static_cast<uint64_t>(startWall_.second);
  // Wall time wraps at midnight: a start of 23:59:50 plus 15 virtual seconds gives 5 seconds into
  // the day, read as minute 0, second 5.
  const uint64_t seconds = (startSeconds + nowUs_ / 1'000'000) % 86400;
  return {static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60)};
}

int64_t VirtualClock::UtcMs() {
  // Unlike LocalTime this does not wrap at 86400 seconds, so UtcMs keeps rising past midnight.
  const int64_t startMs = (int64_t{startWall_.hour} * 3600 + startWall_.minute * 60 + startWall_.second) * 1000;
  return kVirtualDayUtcMs + startMs + static_cast<int64_t>(nowUs_ / 1000);
}

void VirtualClock::SleepMs(uint32_t ms) {
  ++sleepCalls_;
  // A yield still costs a little, so a loop of SleepMs(0) cannot stall time.
  Advance(ms == 0 ? 10 : uint64_t{ms} * 1000);
}

void VirtualClock::PauseBriefly() { Advance(1000); }

void VirtualClock::WaitWithoutEnd() {
  // Recorded before the throw so that a test catching EndlessWait can still ask EnteredEndlessWait
  // and EndlessWaitAtUs.
  endlessWaitAtUs_ = nowUs_;
  throw EndlessWait(nowUs_);
}

void VirtualClock::EndProcess(int exitStatus) { throw ProcessEnded(exitStatus); }

void VirtualClock::Advance(uint64_t us) {
  // Reaching the limit exactly is allowed; overshooting it clamps time to the limit before
  // throwing, so NowUs afterwards reads the limit itself.
  if (limitUs_ && nowUs_ + us > *limitUs_) {
    nowUs_ = *limitUs_;
    throw VirtualTimeExhausted(nowUs_);
  }
  nowUs_ += us;
}

void VirtualClock::AdvanceTo(uint64_t atUs) {
  // Goes through Advance, so the time limit applies to jumps as well as to sleeps.
  if (atUs > nowUs_) Advance(atUs - nowUs_);
}

}  // namespace zr90::sim
