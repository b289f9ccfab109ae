// The serial port as the link primitives and the port search see it: open by
// path without sharing, line settings, the two time-out sets, one-byte reads,
// writes that come back within the write time-out. One implementation per OS
// (serial_posix.cpp, serial_win32.cpp) and one in-process fake (sim/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace zr90 {

/// Port time-outs in milliseconds, with the meaning the Windows COMMTIMEOUTS
/// fields have. A read with interval 0xFFFF and both read totals 0 waits for a
/// byte without end; the link set makes an empty read return after about 1 ms.
struct CommTimeouts {
  uint32_t readIntervalTimeout;
  uint32_t readTotalTimeoutMultiplier;
  uint32_t readTotalTimeoutConstant;
  uint32_t writeTotalTimeoutMultiplier;
  uint32_t writeTotalTimeoutConstant;
};

inline constexpr CommTimeouts kSearchTimeouts{0xFFFF, 0, 0, 0, 500};
inline constexpr CommTimeouts kLinkTimeouts{20, 0, 1, 0, 500};

/// Wait argument of SerialPort::ReadOne meaning "as long as the time-out set
/// allows" (for the search set: until a byte arrives or the port goes away).
inline constexpr uint32_t kWaitAsConfigured = UINT32_MAX;

struct ReadResult {
  size_t count = 0;  // 0 or 1
  uint8_t byte = 0;
};

struct WriteResult {
  bool ok = false;     // the write call reported success
  size_t written = 0;  // bytes actually taken by the port
};

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  /// Reads the current line settings and changes only baud rate, 8N1, binary
  /// mode, no CTS/DSR flow control, DTR and RTS held off, no null stripping.
  virtual bool ConfigureLine(uint32_t baudRate) = 0;
  virtual bool SetTimeouts(const CommTimeouts& timeouts) = 0;

  /// Asks for one byte. Returns when a byte came, or when nothing came within
  /// maxWaitMs. The caller passes the time left to its own deadline, and the
  /// read may sleep that long even where the time-out set would return empty
  /// sooner (the link set's 1 ms): a byte ends the sleep at once, so nothing
  /// arrives later, and the caller does not spin around its clock.
  /// kWaitAsConfigured leaves the wait to the time-out set.
  virtual ReadResult ReadOne(uint32_t maxWaitMs) = 0;

  /// Hands bytes to the port; returns within the write time-out (500 ms).
  virtual WriteResult Write(std::span<const uint8_t> bytes) = 0;

  /// Drops whatever is pending in the port's buffers, both directions.
  virtual void DiscardPending() = 0;

  /// How many bytes have reached the PC and wait to be read, without
  /// reading them; 0 on a port that is gone or cannot say.
  virtual size_t BytesWaiting() = 0;

  /// True once the system has reported the port gone (cable pulled: hang-up
  /// or I/O error). A gone port never comes back.
  virtual bool IsGone() const = 0;

  /// The system error code of the last failed call on this port.
  virtual uint32_t LastErrorCode() const = 0;

  /// The system's last error code as it reads now: calls made since a
  /// failure (printing it, say) may have changed it. A port with no system
  /// behind it gives the stored code.
  virtual uint32_t ErrorCodeNow() const { return LastErrorCode(); }
};

/// Why a port could not be used, sorted by what the user can do about it.
/// NotSerial: the path is something else (a folder, a file, /dev/null).
/// SetupFailed: the port opened, but its time-outs or line settings could
/// not be set (the search records it; an opener never returns it).
enum class OpenError { None, NotFound, PermissionDenied, Busy, NotSerial, SetupFailed, Other };

struct OpenResult {
  std::unique_ptr<SerialPort> port;  // null when the open failed
  OpenError error = OpenError::None;
  uint32_t systemError = 0;
};

/// A port the search could not use, and why; a later open that works drops
/// it again.
struct UnusablePort {
  std::string path;
  OpenError reason = OpenError::Other;
  uint32_t systemError = 0;
};

/// A port that opened but where no ZR90 answered the search's hello: silent
/// (a port with nothing behind it, or one another program reads without
/// taking a lock), or answering something else.
struct UnansweredPort {
  std::string path;
  bool somethingAnswered = false;
};

/// Opens serial ports by path (reading and writing, no sharing, only if the
/// path exists).
class SerialOpener {
 public:
  virtual ~SerialOpener() = default;
  virtual OpenResult Open(const std::string& path) = 0;

  /// The group whose members may read and write the device node at path:
  /// the group to join when the port may not be opened. Empty when the
  /// node's group may not do both (only an administrator can help then) or
  /// where the system has no such notion.
  virtual std::string GroupToJoin(const std::string& path) {
    (void)path;
    return {};
  }
};

}  // namespace zr90
