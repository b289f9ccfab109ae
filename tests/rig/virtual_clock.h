// A clock that moves only when the code under test waits, so that a
// 60-second limit takes microseconds in a test. The endless wait after a
// fatal error leaves by throwing EndlessWait; a time limit guards loops that
// would otherwise wait for ever in virtual time.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "base/clock.h"

namespace zr90::sim {

/// Thrown by VirtualClock::WaitWithoutEnd (tests only).
struct EndlessWait : std::runtime_error {
  explicit EndlessWait(uint64_t atUs);
  uint64_t atUs;
};

/// Thrown by VirtualClock::EndProcess: a batch run's exit (tests only).
struct ProcessEnded : std::runtime_error {
  explicit ProcessEnded(int exitStatus);
  int exitStatus;
};

/// Thrown when virtual time passes the limit set with SetTimeLimitUs.
struct VirtualTimeExhausted : std::runtime_error {
  explicit VirtualTimeExhausted(uint64_t atUs);
  uint64_t atUs;
};

/// The day virtual wall time falls on: 2026-03-02 00:00 UTC.
inline constexpr int64_t kVirtualDayUtcMs = 1'772'409'600'000;

struct WallTime {
  int hour = 10;
  int minute = 0;
  int second = 0;
};

class VirtualClock final : public Clock {
 public:
  /// startTickMs is what TickMs reads at virtual time 0 (start near
  /// 0xFFFFFFFF to cross the wrap).
  explicit VirtualClock(uint32_t startTickMs = 0, WallTime startWall = {});

  uint32_t TickMs() override;
  LocalMinuteSecond LocalTime() override;
  /// The day kVirtualDayUtcMs at the start's wall time, moving with virtual time.
  int64_t UtcMs() override;
  void SleepMs(uint32_t ms) override;
  void PauseBriefly() override;
  [[noreturn]] void WaitWithoutEnd() override;
  [[noreturn]] void EndProcess(int exitStatus) override;

  uint64_t NowUs() const { return nowUs_; }
  void Advance(uint64_t us);
  /// Moves to atUs unless that lies in the past.
  void AdvanceTo(uint64_t atUs);

  /// Throws VirtualTimeExhausted once virtual time would pass limitUs.
  void SetTimeLimitUs(std::optional<uint64_t> limitUs) { limitUs_ = limitUs; }

  /// Each TickMs call moves time on by this much (0: reading time is free),
  /// for code that spins on the tick counter alone.
  void SetTickCostUs(uint64_t us) { tickCostUs_ = us; }

  bool EnteredEndlessWait() const { return endlessWaitAtUs_.has_value(); }
  std::optional<uint64_t> EndlessWaitAtUs() const { return endlessWaitAtUs_; }
  uint64_t SleepCalls() const { return sleepCalls_; }

 private:
  uint64_t nowUs_ = 0;
  uint32_t startTickMs_;
  WallTime startWall_;
  std::optional<uint64_t> limitUs_;
  uint64_t tickCostUs_ = 0;
  std::optional<uint64_t> endlessWaitAtUs_;
  uint64_t sleepCalls_ = 0;
};

}  // namespace zr90::sim
