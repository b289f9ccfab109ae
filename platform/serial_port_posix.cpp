// The serial port on POSIX systems: a tty descriptor in non-blocking mode,
// raw 8N1, with the Windows-style time-out sets turned into poll() waits.
//
// How long ReadOne sleeps when no byte is pending:
// - a set with interval 0xFFFFFFFF and both read totals 0 returns at once;
// - otherwise, when the caller names a wait (maxWaitMs), the read sleeps up to
//   that long, even with the link set whose own total is about 1 ms. The
//   caller passes the time left to its own deadline, and a read that returns
//   empty every millisecond would only make it spin around its clock; a byte
//   still ends the sleep at once, so nothing arrives later than it would;
// - with kWaitAsConfigured the set decides: its read totals, or, for a set
//   without totals (the search set), one slice of kEndlessReadSliceMs after
//   which the read comes back empty and the caller asks again.
//
// Exclusive open, the counterpart of opening a Windows port without sharing:
// flock() keeps out every other opener that asks for the lock (root too),
// TIOCEXCL keeps out unprivileged openers that do not ask. Both are dropped
// before the close, because TIOCEXCL belongs to the tty rather than to the
// descriptor: left set while another process keeps the device open, it would
// refuse this tool's own close-and-reopen with EBUSY.
#include "platform/serial_port.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <optional>
#include <utility>
#include <vector>


namespace zr90 {
namespace {

struct BaudSpeed {
  uint32_t baud;
  speed_t speed;
};

constexpr std::array kBaudSpeeds{
    BaudSpeed{1200, B1200},     BaudSpeed{2400, B2400},     BaudSpeed{4800, B4800},
    BaudSpeed{9600, B9600},     BaudSpeed{19200, B19200},   BaudSpeed{38400, B38400},
    BaudSpeed{57600, B57600},   BaudSpeed{115200, B115200}, BaudSpeed{230400, B230400},
};

std::optional<speed_t> SpeedFor(uint32_t baud) {
  for (const BaudSpeed& entry : kBaudSpeeds) {
    if (entry.baud == baud) return entry.speed;
  }
  return std::nullopt;
}

uint64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000U + static_cast<uint64_t>(now.tv_nsec) / 1000000U;
}

int PollSlice(uint64_t remainingMs) {
  return remainingMs > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(remainingMs);
}

// Errors after which the descriptor will never carry data again.
bool MeansGone(int err) {
  return err == EIO || err == ENXIO || err == ENODEV || err == EBADF || err == EPIPE;
}

OpenError ClassifyOpenError(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return OpenError::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return OpenError::PermissionDenied;
    case EBUSY:
    case EWOULDBLOCK:
      return OpenError::Busy;
    case EISDIR:
      return OpenError::NotSerial;
    default:
      return OpenError::Other;
  }
}

class PosixSerialPort final : public SerialPort {
 public:
  explicit PosixSerialPort(int fd) : fd_(fd) {}
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  ~PosixSerialPort() override {
    if (exclusive_) {
      ioctl(fd_, TIOCNXCL);
      flock(fd_, LOCK_UN);
    }
    close(fd_);
  }

  // Takes the lock and marks the tty exclusive. Returns 0 or the errno that
  // refused the lock.
  int TakeExclusive() {
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      // A file system without locks is no reason to refuse the port;
      // TIOCEXCL still guards it.
      if (errno != EWOULDBLOCK) break;
      return EBUSY;
    }
    exclusive_ = true;
    ioctl(fd_, TIOCEXCL);  // fails only on a non-tty, which ConfigureLine refuses
    return 0;
  }

  bool ConfigureLine(uint32_t baudRate) override {
    const std::optional<speed_t> speed = SpeedFor(baudRate);
    if (!speed) return Fail(EINVAL);
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) return Fail(errno);
    // Raw binary link: no byte is translated, stripped, echoed or taken as
    // a signal or as software flow control.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | HUPCL);
#ifdef CRTSCTS
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // With O_NONBLOCK, VMIN 1 makes an empty read fail with EAGAIN at once.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, *speed) != 0 || cfsetospeed(&tio, *speed) != 0) return Fail(errno);
    if (tcsetattr(fd_, TCSANOW, &tio) != 0) return Fail(errno);

    // A pseudo-terminal has no modem lines; only a device that has them and
    // refuses to drop them is a failure.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(fd_, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
      return Fail(errno);
    }
    return true;
  }

  bool SetTimeouts(const CommTimeouts& timeouts) override {
    if (gone_) return Fail(EIO);
    timeouts_ = timeouts;
    return true;
  }

  ReadResult ReadOne(uint32_t maxWaitMs) override {
    if (gone_) return {};
    const uint64_t waitMs = ReadWaitMs(timeouts_, maxWaitMs);
    const uint64_t start = MonotonicMs();
    bool hangUpSeen = false;
    for (;;) {
      uint8_t byte = 0;
      const ssize_t got = read(fd_, &byte, 1);
      if (got == 1) return {1, byte};
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        MarkGone(errno);
        return {};
      }
      // Bytes that came before a hang-up are still read above; only an
      // empty read after it means the port is gone. An empty read alone
      // proves nothing (a tty left with VMIN 0 reads 0 when idle); poll
      // tells a hang-up apart.
      if (hangUpSeen) {
        MarkGone(EIO);
        return {};
      }
      const uint64_t elapsed = MonotonicMs() - start;
      if (elapsed >= waitMs) return {};
      pollfd waitFor{fd_, POLLIN, 0};
      const int ready = poll(&waitFor, 1, PollSlice(waitMs - elapsed));
      if (ready < 0 && errno != EINTR) {
        lastError_ = static_cast<uint32_t>(errno);
        return {};
      }
      if (ready > 0 && (waitFor.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) hangUpSeen = true;
    }
  }

  WriteResult Write(std::span<const uint8_t> bytes) override {
    if (gone_) {
      lastError_ = EIO;
      return {false, 0};
    }
    const uint64_t limitMs = static_cast<uint64_t>(timeouts_.writeTotalTimeoutMultiplier) * bytes.size() +
                             timeouts_.writeTotalTimeoutConstant;
    // Without write totals a Windows port waits as long as it takes.
    const bool limited = limitMs != 0;
    const uint64_t start = MonotonicMs();
    size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t put = write(fd_, bytes.data() + written, bytes.size() - written);
      if (put > 0) {
        written += static_cast<size_t>(put);
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        if (MeansGone(errno)) {
          MarkGone(errno);
        } else {
          lastError_ = static_cast<uint32_t>(errno);
        }
        return {false, written};
      }
      const uint64_t elapsed = MonotonicMs() - start;
      // A Windows port whose write time-out passes completes the write with
      // what it took, without an error; the caller sends the rest again.
      if (limited && elapsed >= limitMs) return {true, written};
      pollfd waitFor{fd_, POLLOUT, 0};
      const int ready = poll(&waitFor, 1, limited ? PollSlice(limitMs - elapsed) : kEndlessReadSliceMs);
      if (ready < 0 && errno != EINTR) {
        lastError_ = static_cast<uint32_t>(errno);
        return {false, written};
      }
      if (ready > 0 && (waitFor.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        MarkGone(EIO);
        return {false, written};
      }
    }
    return {true, written};
  }

  void DiscardPending() override {
    if (gone_) return;
    if (tcflush(fd_, TCIOFLUSH) != 0) lastError_ = static_cast<uint32_t>(errno);
  }

  size_t BytesWaiting() override {
    int waiting = 0;
    if (gone_ || ioctl(fd_, FIONREAD, &waiting) != 0 || waiting < 0) return 0;
    return static_cast<size_t>(waiting);
  }

  bool IsGone() const override { return gone_; }

  uint32_t LastErrorCode() const override { return lastError_; }

  uint32_t ErrorCodeNow() const override { return static_cast<uint32_t>(errno); }

 private:
  bool Fail(int err) {
    lastError_ = static_cast<uint32_t>(err);
    return false;
  }

  void MarkGone(int err) {
    gone_ = true;
    lastError_ = static_cast<uint32_t>(err);
  }

  int fd_;
  bool exclusive_ = false;
  CommTimeouts timeouts_ = kSearchTimeouts;
  bool gone_ = false;
  uint32_t lastError_ = 0;
};

}  // namespace

OpenResult PosixSerialOpener::Open(const std::string& path) {
  OpenResult result;
  int fd = -1;
  do {
    fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    result.error = ClassifyOpenError(errno);
    result.systemError = static_cast<uint32_t>(errno);
    return result;
  }
  auto port = std::make_unique<PosixSerialPort>(fd);
  // A regular file, /dev/null or a pipe opens like a port but has no line
  // settings; it is named for what it is instead of failing later.
  if (isatty(fd) == 0) {
    result.error = OpenError::NotSerial;
    result.systemError = ENOTTY;
    return result;
  }
  if (const int refused = port->TakeExclusive(); refused != 0) {
    result.error = OpenError::Busy;
    result.systemError = static_cast<uint32_t>(refused);
    return result;
  }
  result.port = std::move(port);
  return result;
}

bool GroupMayReadAndWrite(uint32_t mode) {
  const uint32_t readWrite = S_IRGRP | S_IWGRP;
  return (mode & readWrite) == readWrite;
}

std::string PosixSerialOpener::GroupToJoin(const std::string& path) {
  struct stat node {};
  if (stat(path.c_str(), &node) != 0 || !GroupMayReadAndWrite(node.st_mode)) return {};
  std::vector<char> buffer(1024);
  for (;;) {
    group entry{};
    group* found = nullptr;
    const int error = getgrgid_r(node.st_gid, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1U << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr) return {};
    return found->gr_name;
  }
}

}  // namespace zr90
