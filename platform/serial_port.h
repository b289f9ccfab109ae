// The serial ports of each system: serial_port_posix.cpp (termios and flock),
// serial_port_win32.cpp, serial_port_web.cpp (Web Serial).
#pragma once

#include <cstdint>
#include <string>

#include "base/serial_port.h"

namespace zr90 {

/// Opens a tty device for reading and writing, held exclusively: a second
/// opener, in this process or another, gets OpenError::Busy.
class PosixSerialOpener final : public SerialOpener {
 public:
  OpenResult Open(const std::string& path) override;
  std::string GroupToJoin(const std::string& path) override;
};

/// Whether a node's permission bits let its group both read and write it;
/// only then does joining the group open the port.
bool GroupMayReadAndWrite(uint32_t mode);

/// Opens a COM port by path for reading and writing with no sharing: while
/// one handle is open, Windows refuses every other opener (this process
/// included) with access denied, which is reported as OpenError::Busy.
class Win32SerialOpener final : public SerialOpener {
 public:
  OpenResult Open(const std::string& path) override;
};

/// Opens a port that the page lists (WebPortLister) at 115200 baud, 8N1, no
/// flow control. The page's script (Module.zr90.serial) holds the SerialPort
/// objects, their streams and the bytes read ahead; this side sees a port by
/// its number. The browser holds a port open for one page at a time, so a
/// port in use elsewhere is OpenError::Busy.
class WebSerialOpener final : public SerialOpener {
 public:
  OpenResult Open(const std::string& path) override;
};

// How long one ReadOne may sleep when no byte is pending, for the ports that
// turn the Windows-style time-out sets into waits of their own (POSIX ttys,
// the browser's serial ports).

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
