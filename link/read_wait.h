// How long one ReadOne may sleep when no byte is pending, for the ports that
// turn the Windows-style time-out sets into waits of their own (POSIX ttys,
// the browser's serial ports).
#pragma once

#include <cstdint>

#include "base/serial_port.h"

namespace zr90 {

/// A read allowed to wait without end comes back empty after this long when
/// asked with kWaitAsConfigured; the callers ask again.
inline constexpr uint32_t kEndlessReadSliceMs = 1000;

/// - a set with interval 0xFFFFFFFF and both read totals 0 returns at once;
/// - otherwise, when the caller names a wait (maxWaitMs), the read sleeps up
///   to that long, even with the link set whose own total is about 1 ms: the
///   caller passes the time left to its own deadline, and a byte still ends
///   the sleep at once;
/// - with kWaitAsConfigured the set decides: its read totals, or, for a set
///   without totals (the search set), one slice of kEndlessReadSliceMs.
inline uint64_t ReadWaitMs(const CommTimeouts& t, uint32_t maxWaitMs) {
  constexpr uint32_t kMaxDword = 0xFFFFFFFF;
  if (t.readIntervalTimeout == kMaxDword && t.readTotalTimeoutMultiplier == 0 && t.readTotalTimeoutConstant == 0) {
    return 0;
  }
  if (maxWaitMs != kWaitAsConfigured) return maxWaitMs;
  if (t.readTotalTimeoutMultiplier == 0 && t.readTotalTimeoutConstant == 0) return kEndlessReadSliceMs;
  // One byte asked for: the multiplier counts once (0xFFFFFFFF there means
  // "return at once if a byte is pending, else wait the constant").
  const uint64_t perByte = t.readTotalTimeoutMultiplier == kMaxDword ? 0 : t.readTotalTimeoutMultiplier;
  return perByte + t.readTotalTimeoutConstant;
}

}  // namespace zr90
