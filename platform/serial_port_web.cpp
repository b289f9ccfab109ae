// A serial port in the browser. Reads take the bytes that the page's read
// loop has already received; when none is there the call sleeps (Asyncify)
// until one arrives, the port goes, or the wait allowed by the time-out set
// runs out. A write hands the bytes to the port's stream at once when the
// stream has room, and otherwise waits for room up to the write time-out.
// The page marks a port gone when the browser reports it disconnected or a
// read fails; a gone port never comes back.
#include "platform/serial_port.h"

#include <emscripten.h>

#include <algorithm>


namespace zr90 {
namespace {

// What the page's port calls answer besides a byte or a count (a read of a
// gone port answers -2).
constexpr int kNothingPending = -1;
constexpr int kMustWait = -1;
constexpr int kWriteFailed = -2;
constexpr int kOpenNotFound = -1;
constexpr int kOpenBusy = -2;

// clang-format off
EM_ASYNC_JS(int, PageOpenPort, (const char* path), {
  return await Module.zr90.serial.open(UTF8ToString(path));
});
EM_ASYNC_JS(void, PageClosePort, (int id), { await Module.zr90.serial.close(id); });
EM_ASYNC_JS(int, PageConfigurePort, (int id, int baudRate), {
  return (await Module.zr90.serial.configure(id, baudRate)) ? 1 : 0;
});
EM_JS(int, PageTakeByte, (int id), { return Module.zr90.serial.takeByte(id); });
EM_ASYNC_JS(void, PageWaitForByte, (int id, double ms), { await Module.zr90.serial.waitForByte(id, ms); });
EM_JS(int, PageTryWrite, (int id, const uint8_t* bytes, int length), {
  return Module.zr90.serial.tryWrite(id, HEAPU8.slice(bytes, bytes + length));
});
EM_ASYNC_JS(void, PageWaitForRoom, (int id, double ms), { await Module.zr90.serial.waitForRoom(id, ms); });
EM_JS(void, PageDiscardPending, (int id), { Module.zr90.serial.discard(id); });
EM_JS(int, PageBytesWaiting, (int id), { return Module.zr90.serial.bytesWaiting(id); });
EM_JS(int, PagePortGone, (int id), { return Module.zr90.serial.isGone(id) ? 1 : 0; });
EM_JS(int, PageLastError, (int id), { return Module.zr90.serial.lastError(id); });
// clang-format on

class WebSerialPort final : public SerialPort {
 public:
  explicit WebSerialPort(int id) : id_(id) {}
  WebSerialPort(const WebSerialPort&) = delete;
  WebSerialPort& operator=(const WebSerialPort&) = delete;
  ~WebSerialPort() override { PageClosePort(id_); }

  bool ConfigureLine(uint32_t baudRate) override { return PageConfigurePort(id_, static_cast<int>(baudRate)) == 1; }

  bool SetTimeouts(const CommTimeouts& timeouts) override {
    if (IsGone()) return false;
    timeouts_ = timeouts;
    return true;
  }

  ReadResult ReadOne(uint32_t maxWaitMs) override {
    int got = PageTakeByte(id_);
    if (got == kNothingPending) {
      const uint64_t waitMs = ReadWaitMs(timeouts_, maxWaitMs);
      if (waitMs == 0) return {};
      PageWaitForByte(id_, static_cast<double>(waitMs));
      got = PageTakeByte(id_);
    }
    if (got < 0) return {};
    return {1, static_cast<uint8_t>(got)};
  }

  WriteResult Write(std::span<const uint8_t> bytes) override {
    const int length = static_cast<int>(bytes.size());
    int taken = PageTryWrite(id_, bytes.data(), length);
    if (taken == kMustWait) {
      const uint64_t limitMs =
          static_cast<uint64_t>(timeouts_.writeTotalTimeoutMultiplier) * bytes.size() + timeouts_.writeTotalTimeoutConstant;
      // Without write totals a Windows port waits as long as it takes.
      PageWaitForRoom(id_, limitMs == 0 ? -1.0 : static_cast<double>(limitMs));
      taken = PageTryWrite(id_, bytes.data(), length);
      // A port whose write time-out passes takes nothing and reports no error.
      if (taken == kMustWait) return {true, 0};
    }
    if (taken == kWriteFailed) return {false, 0};
    return {true, static_cast<size_t>(std::clamp(taken, 0, length))};
  }

  void DiscardPending() override { PageDiscardPending(id_); }

  size_t BytesWaiting() override { return static_cast<size_t>(std::max(PageBytesWaiting(id_), 0)); }

  bool IsGone() const override { return PagePortGone(id_) == 1; }

  uint32_t LastErrorCode() const override { return static_cast<uint32_t>(PageLastError(id_)); }

 private:
  int id_;
  CommTimeouts timeouts_ = kSearchTimeouts;
};

}  // namespace

OpenResult WebSerialOpener::Open(const std::string& path) {
  OpenResult result;
  const int id = PageOpenPort(path.c_str());
  if (id < 0) {
    result.error = id == kOpenNotFound ? OpenError::NotFound : id == kOpenBusy ? OpenError::Busy : OpenError::Other;
    result.systemError = static_cast<uint32_t>(-id);
    return result;
  }
  result.port = std::make_unique<WebSerialPort>(id);
  return result;
}

}  // namespace zr90
