// The report file on POSIX systems: opened with O_APPEND, every record one
// write(), which the kernel places at the file's end as a whole, whatever
// other processes append at the same time. SIGINT, SIGTERM and SIGHUP write
// the pending record first and then end the process as they would have: the
// handler installed before (the terminal guard) runs next, or the signal's
// default action.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/record_ending.h"
#include "platform/report_file.h"

namespace zr90 {
namespace {

constexpr std::array<int, 3> kEndingSignals{SIGINT, SIGTERM, SIGHUP};

// What the signal handler reads. The pending record is double-buffered:
// KeepPending fills the buffer not in use and then switches the index, so
// the handler always finds a whole record. Each buffer holds the record and
// room for its ending.
int gFile = -1;
std::array<std::string, 2> gPending;
std::array<size_t, 2> gPendingLength{};
volatile sig_atomic_t gPendingIndex = -1;  // -1: nothing to write
std::array<struct sigaction, kEndingSignals.size()> gPrevious{};

void WriteWhole(int file, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t put = write(file, bytes, length);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    // Only a full disk writes less than asked; the rest follows at once.
    bytes += put;
    length -= static_cast<size_t>(put);
  }
}

int64_t UtcMsNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

extern "C" void WritePendingThenEnd(int signalNumber) {
  const int savedErrno = errno;
  const sig_atomic_t index = gPendingIndex;
  if (index >= 0) {
    gPendingIndex = -1;
    std::string& record = gPending[static_cast<size_t>(index)];
    const size_t length = gPendingLength[static_cast<size_t>(index)];
    char ending[kRecordEndingMax];
    const size_t endingLength = FormatRecordEnding(UtcMsNow(), 128 + signalNumber, ending);
    std::memcpy(record.data() + length, ending, endingLength);
    WriteWhole(gFile, record.data(), length + endingLength);
  }
  for (size_t i = 0; i < kEndingSignals.size(); ++i) {
    if (kEndingSignals[i] != signalNumber) continue;
    const struct sigaction& previous = gPrevious[i];
    if (previous.sa_handler != SIG_DFL && (previous.sa_flags & SA_SIGINFO) == 0) {
      previous.sa_handler(signalNumber);
      errno = savedErrno;
      return;
    }
  }
  // The default action, once this handler returns and the signal is unblocked.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signalNumber, &byDefault, nullptr);
  raise(signalNumber);
  errno = savedErrno;
}

void InstallSignalHandlers() {
  for (size_t i = 0; i < kEndingSignals.size(); ++i) {
    if (sigaction(kEndingSignals[i], nullptr, &gPrevious[i]) != 0) continue;
    if (gPrevious[i].sa_handler == SIG_IGN) continue;  // e.g. SIGHUP under nohup
    struct sigaction handler {};
    handler.sa_handler = WritePendingThenEnd;
    sigemptyset(&handler.sa_mask);
    for (const int other : kEndingSignals) sigaddset(&handler.sa_mask, other);
    sigaction(kEndingSignals[i], &handler, nullptr);
  }
}

// The ending signals held back while the pending record changes hands.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signalNumber : kEndingSignals) sigaddset(&held, signalNumber);
    sigprocmask(SIG_BLOCK, &held, &before_);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_{};
};

class PosixReportFile final : public ReportFile {
 public:
  explicit PosixReportFile(int file) { gFile = file; }
  PosixReportFile(const PosixReportFile&) = delete;
  PosixReportFile& operator=(const PosixReportFile&) = delete;
  ~PosixReportFile() override {
    const SignalsHeld held;
    gPendingIndex = -1;
    close(gFile);
    gFile = -1;
  }

  bool Append(std::string_view line) override {
    const SignalsHeld held;
    gPendingIndex = -1;
    ssize_t put = -1;
    do {
      put = write(gFile, line.data(), line.size());
    } while (put < 0 && errno == EINTR);
    if (put < 0) return false;
    if (static_cast<size_t>(put) < line.size()) {
      WriteWhole(gFile, line.data() + put, line.size() - static_cast<size_t>(put));
      return false;
    }
    return true;
  }

  void KeepPending(std::string_view recordWithoutEnding) override {
    const size_t next = gPendingIndex == 0 ? 1 : 0;
    std::string& buffer = gPending[next];
    buffer.assign(recordWithoutEnding);
    buffer.append(kRecordEndingMax, ' ');
    gPendingLength[next] = recordWithoutEnding.size();
    gPendingIndex = static_cast<sig_atomic_t>(next);
  }
};

}  // namespace

std::unique_ptr<ReportFile> OpenSystemReportFile(const std::string& path, std::string& error) {
  const int file = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (file < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  auto report = std::make_unique<PosixReportFile>(file);
  InstallSignalHandlers();
  return report;
}

std::string SystemHostName() {
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

}  // namespace zr90
