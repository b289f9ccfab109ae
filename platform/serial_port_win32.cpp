// The serial port on Windows: a synchronous COM handle with the COMMTIMEOUTS
// sets applied as they are.
//
// The bounded probe: with the search set (interval 0xFFFF, no read totals) a
// ReadFile on a port that never answers does not return, and it cannot be
// cancelled from the one thread the tool has. When the caller names a finite
// wait and the set in force could wait longer, the read runs under a probe
// set instead: no interval, no multiplier, and the caller's wait as the total
// constant, which every driver honours for a one-byte read (it returns with
// the first byte, otherwise empty after the wait). The set in force is put
// back right after that read. The probe asks for each reply byte with what is
// left of its one-second limit, so a silent port costs about one second and
// the search ends within its budget plus about one pass.
//
// A pulled cable: drivers differ after a surprise removal. Some fail ReadFile
// and WriteFile (with 5, 22, 31, 995, 1167, 1617 and more), some keep
// returning success with nothing read. So after a failed ReadFile or
// WriteFile, after a write that took nothing, and after about half a second
// of back-to-back empty reads, the port is asked with ClearCommError: if that
// fails, the port is gone; if it succeeds, the failure was a line error
// (framing, overrun, parity), which ClearCommError has just cleared, and the
// block sums catch a damaged byte.
#include "platform/serial_port.h"

#include <windows.h>

#include <optional>
#include <utility>

namespace zr90 {
namespace {

constexpr DWORD kMaxDword = MAXDWORD;
constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

// What a one-byte read may wait under a set: 0 = returns at once,
// kMaxDword = without end.
DWORD OneByteReadBoundMs(const CommTimeouts& t) {
  if (t.readTotalTimeoutMultiplier == 0 && t.readTotalTimeoutConstant == 0) {
    return t.readIntervalTimeout == kMaxDword ? 0 : kMaxDword;
  }
  const uint64_t perByte = t.readTotalTimeoutMultiplier == kMaxDword ? 0 : t.readTotalTimeoutMultiplier;
  const uint64_t total = perByte + t.readTotalTimeoutConstant;
  return total >= kMaxDword ? kMaxDword - 1 : static_cast<DWORD>(total);
}

// How long back-to-back empty reads go on before the port is asked whether
// it is still there.
constexpr DWORD kQuietCheckMs = 500;

CommTimeouts ProbeSet(const CommTimeouts& inForce, uint32_t waitMs) {
  CommTimeouts probe = inForce;
  if (waitMs == 0) {
    probe.readIntervalTimeout = kMaxDword;  // return at once, byte or not
    probe.readTotalTimeoutMultiplier = 0;
    probe.readTotalTimeoutConstant = 0;
  } else {
    probe.readIntervalTimeout = 0;
    probe.readTotalTimeoutMultiplier = 0;
    probe.readTotalTimeoutConstant = waitMs >= kMaxDword ? kMaxDword - 1 : waitMs;
  }
  return probe;
}

COMMTIMEOUTS ToSystem(const CommTimeouts& t) {
  COMMTIMEOUTS out{};
  out.ReadIntervalTimeout = t.readIntervalTimeout;
  out.ReadTotalTimeoutMultiplier = t.readTotalTimeoutMultiplier;
  out.ReadTotalTimeoutConstant = t.readTotalTimeoutConstant;
  out.WriteTotalTimeoutMultiplier = t.writeTotalTimeoutMultiplier;
  out.WriteTotalTimeoutConstant = t.writeTotalTimeoutConstant;
  return out;
}

OpenError ClassifyOpenError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return OpenError::NotFound;
    // A COM port held by another program refuses the open with access
    // denied; there is no group to join, so it is not a permission problem.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return OpenError::Busy;
    default:
      return OpenError::Other;
  }
}

class Win32SerialPort final : public SerialPort {
 public:
  explicit Win32SerialPort(HANDLE handle) : handle_(handle) {}
  Win32SerialPort(const Win32SerialPort&) = delete;
  Win32SerialPort& operator=(const Win32SerialPort&) = delete;
  ~Win32SerialPort() override { CloseHandle(handle_); }

  bool ConfigureLine(uint32_t baudRate) override {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle_, &dcb)) return Fail(GetLastError());
    // Parity checking and the rest stay as the port reported them. What a
    // program that used the port before may have left on, and what would
    // lose or change bytes of a binary protocol (0x11 and 0x13 occur in
    // every image), is switched off: XON/XOFF flow control, DSR
    // sensitivity, abort on error, error-character replacement. Equal XON
    // and XOFF characters make SetCommState fail with 87.
    dcb.BaudRate = baudRate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fNull = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.XonChar = kXon;
    dcb.XoffChar = kXoff;
    if (!SetCommState(handle_, &dcb)) return Fail(GetLastError());
    return true;
  }

  bool SetTimeouts(const CommTimeouts& timeouts) override {
    if (!Apply(timeouts)) return false;
    inForce_ = timeouts;
    return true;
  }

  ReadResult ReadOne(uint32_t maxWaitMs) override {
    if (gone_) return {};
    const DWORD started = GetTickCount();
    const bool bounded = maxWaitMs != kWaitAsConfigured && OneByteReadBoundMs(inForce_) > maxWaitMs;
    if (bounded && !Apply(ProbeSet(inForce_, maxWaitMs))) {
      // Without the probe set the read could wait without end; an empty
      // read after the caller's wait keeps its limit working.
      Sleep(maxWaitMs);
      NoteEmptyRead(started);
      return {};
    }
    uint8_t byte = 0;
    DWORD got = 0;
    const BOOL ok = ReadFile(handle_, &byte, 1, &got, nullptr);
    const DWORD readError = ok ? 0 : GetLastError();
    if (bounded) Apply(inForce_);
    if (!ok) {
      AskAfterFailure(readError);
      return {};
    }
    if (got == 1) {
      quietSince_.reset();
      return {1, byte};
    }
    NoteEmptyRead(started);
    return {};
  }

  WriteResult Write(std::span<const uint8_t> bytes) override {
    if (gone_) return {false, 0};
    const DWORD count = bytes.size() > kMaxDword ? kMaxDword : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    // A write whose time-out passes succeeds with what the port took; the
    // caller sends the rest again.
    const BOOL ok = WriteFile(handle_, bytes.data(), count, &written, nullptr);
    if (!ok) {
      AskAfterFailure(GetLastError());
    } else if (written == 0 && count > 0) {
      AskAfterFailure(0);  // a whole write time-out with nothing taken
    }
    return {ok != 0, written};
  }

  void DiscardPending() override {
    if (gone_) return;
    if (!PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR)) lastError_ = GetLastError();
  }

  // The driver's input queue; a port that no longer answers is gone.
  size_t BytesWaiting() override {
    if (gone_) return 0;
    DWORD lineErrors = 0;
    COMSTAT status{};
    if (ClearCommError(handle_, &lineErrors, &status)) return status.cbInQue;
    gone_ = true;
    lastError_ = GetLastError();
    return 0;
  }

  bool IsGone() const override { return gone_; }

  uint32_t LastErrorCode() const override { return lastError_; }

  uint32_t ErrorCodeNow() const override { return GetLastError(); }

 private:
  bool Apply(const CommTimeouts& timeouts) {
    COMMTIMEOUTS system = ToSystem(timeouts);
    if (SetCommTimeouts(handle_, &system)) return true;
    return Fail(GetLastError());
  }

  bool Fail(DWORD error) {
    lastError_ = error;
    return false;
  }

  // After a failed call (its error, or 0 for a call that did not fail but
  // did nothing): a port that no longer answers ClearCommError is gone;
  // otherwise the line error is cleared and the link carries on.
  void AskAfterFailure(DWORD callError) {
    DWORD lineErrors = 0;
    COMSTAT status{};
    if (ClearCommError(handle_, &lineErrors, &status)) {
      if (callError != 0) lastError_ = callError;
      return;
    }
    gone_ = true;
    lastError_ = callError != 0 ? callError : GetLastError();
  }

  // Back-to-back empty reads: a removed port whose driver keeps reporting
  // success is asked once every half second.
  void NoteEmptyRead(DWORD readStarted) {
    if (!quietSince_) quietSince_ = readStarted;
    if (GetTickCount() - *quietSince_ < kQuietCheckMs) return;
    AskAfterFailure(0);
    quietSince_ = GetTickCount();
  }

  HANDLE handle_;
  CommTimeouts inForce_ = kSearchTimeouts;
  bool gone_ = false;
  DWORD lastError_ = 0;
  std::optional<DWORD> quietSince_;  // start of the current run of empty reads
};

}  // namespace

OpenResult Win32SerialOpener::Open(const std::string& path) {
  OpenResult result;
  const HANDLE handle =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    result.error = ClassifyOpenError(error);
    result.systemError = error;
    return result;
  }
  result.port = std::make_unique<Win32SerialPort>(handle);
  return result;
}

}  // namespace zr90
