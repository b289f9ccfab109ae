// The report file on POSIX systems: opened with O_APPEND, every record one
// write(), which the kernel places at the file's end as a whole, whatever
// other processes append at the same time. A write that the file system
// takes only in part (a full disk, a file-size limit) is completed or, when
// it cannot be, cut off again, under a lock that the other writers of the
// file take too, so that no torn line stays and no other record is glued to
// one. SIGINT, SIGTERM and SIGHUP write the pending record first and then
// end the process as they would have: the handler installed before (the
// terminal guard) runs next, or the signal's default action.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/record_ending.h"
#include "platform/report_file.h"
#include "platform/written_file_posix.h"

namespace zr90 {
namespace {

constexpr std::array<int, 3> kEndingSignals{SIGINT, SIGTERM, SIGHUP};
// The most digits a running phase's duration takes (a 32-bit count).
constexpr size_t kDurationDigitsMax = 10;

// What the signal handler reads. The pending record is double-buffered:
// KeepPending fills the buffer not in use and then switches the index, so
// the handler always finds a whole record. Each buffer holds the record and
// room for a running phase's duration and the record's ending.
struct PendingBuffer {
  std::string bytes;
  size_t length = 0;
  size_t runningDurationAt = PendingRecord::kNoRunningPhase;
  uint32_t runningSinceTickMs = 0;
};
int gFile = -1;
std::array<PendingBuffer, 2> gPending;
volatile sig_atomic_t gPendingIndex = -1;  // -1: nothing to write
std::array<struct sigaction, kEndingSignals.size()> gPrevious{};
void (*gProbe)(ReportFileMoment) = nullptr;

void Probe(ReportFileMoment moment) {
  if (gProbe != nullptr) gProbe(moment);
}

// The whole file, locked for writing by this process alone; the lock is
// advisory and every run of the tool takes it around its record. A file
// system without locks leaves the record as one append.
bool LockFile(int file, short type) {
  struct flock whole {};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  int result = -1;
  do {
    result = fcntl(file, F_SETLKW, &whole);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// The record at the file's end, whole or not at all; errno says why not.
// Safe in a signal handler: only system calls that are.
bool WriteRecordWhole(int file, const char* bytes, size_t length) {
  const bool locked = LockFile(file, F_WRLCK);
  struct stat before {};
  const bool sized = fstat(file, &before) == 0;
  size_t put = 0;
  int failure = 0;
  while (put < length) {
    const ssize_t taken = write(file, bytes + put, length - put);
    if (taken < 0 && errno == EINTR) continue;
    if (taken <= 0) {
      failure = taken < 0 ? errno : ENOSPC;
      break;
    }
    put += static_cast<size_t>(taken);
  }
  // The part that went out is cut off again; the lock kept other records
  // from following it.
  if (put > 0 && put < length && sized) {
    while (ftruncate(file, before.st_size) != 0 && errno == EINTR) {
    }
  }
  if (locked) LockFile(file, F_UNLCK);
  errno = failure;
  return put == length;
}

uint32_t TickMsNow() {
  // As the system clock counts its ticks (clock_posix.cpp).
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000U +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000U);
}

int64_t UtcMsNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

// The running phase's duration, put in its place in the record.
void InsertDuration(PendingBuffer& pending) {
  if (pending.runningDurationAt > pending.length) return;
  uint32_t duration = TickMsNow() - pending.runningSinceTickMs;
  char digits[kDurationDigitsMax];
  size_t count = 0;
  do {
    digits[kDurationDigitsMax - 1 - count++] = static_cast<char>('0' + duration % 10);
    duration /= 10;
  } while (duration != 0);
  char* at = pending.bytes.data() + pending.runningDurationAt;
  std::memmove(at + count, at, pending.length - pending.runningDurationAt);
  std::memcpy(at, digits + kDurationDigitsMax - count, count);
  pending.length += count;
}

extern "C" void WritePendingThenEnd(int signalNumber) {
  const int savedErrno = errno;
  const sig_atomic_t index = gPendingIndex;
  if (index >= 0) {
    gPendingIndex = -1;
    PendingBuffer& pending = gPending[static_cast<size_t>(index)];
    InsertDuration(pending);
    char ending[kRecordEndingMax];
    const size_t endingLength = FormatRecordEnding(UtcMsNow(), 128 + signalNumber, ending);
    std::memcpy(pending.bytes.data() + pending.length, ending, endingLength);
    if (!WriteRecordWhole(gFile, pending.bytes.data(), pending.length + endingLength)) {
      static constexpr char kLost[] = "zr90-upgrade: --report: the interrupted run's record could not be written\n";
      [[maybe_unused]] const ssize_t said = write(STDERR_FILENO, kLost, sizeof kLost - 1);
    }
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
  // Past a file-size limit the write fails with EFBIG and is said, instead
  // of the signal ending the run before its ending.
  struct sigaction sizeLimit {};
  if (sigaction(SIGXFSZ, nullptr, &sizeLimit) == 0 && sizeLimit.sa_handler == SIG_DFL) {
    sizeLimit.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &sizeLimit, nullptr);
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
  PosixReportFile(int file, std::string path) : path_(std::move(path)) { gFile = file; }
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
    Probe(ReportFileMoment::kAppending);
    if (WriteRecordWhole(gFile, line.data(), line.size())) return true;
    failure_ = "--report " + path_ + ": the run's record could not be written (" + std::strerror(errno) + ")";
    return false;
  }

  void KeepPending(const PendingRecord& record) override {
    const size_t next = gPendingIndex == 0 ? 1 : 0;
    PendingBuffer& buffer = gPending[next];
    buffer.bytes.assign(record.text);
    buffer.bytes.append(kDurationDigitsMax + kRecordEndingMax, ' ');
    buffer.length = record.text.size();
    buffer.runningDurationAt = record.runningDurationAt;
    buffer.runningSinceTickMs = record.runningSinceTickMs;
    Probe(ReportFileMoment::kPendingFilled);
    gPendingIndex = static_cast<sig_atomic_t>(next);
  }

  std::string_view WriteFailure() const override { return failure_; }

 private:
  std::string path_;
  std::string failure_;
};

}  // namespace

std::unique_ptr<ReportFile> OpenSystemReportFile(const std::string& path, std::string& error) {
  const WrittenFileDescriptor opened = OpenWrittenFile(path, WrittenFileOpening::kAppend);
  if (opened.descriptor < 0) {
    error = opened.reason;
    return nullptr;
  }
  auto report = std::make_unique<PosixReportFile>(opened.descriptor, path);
  InstallSignalHandlers();
  return report;
}

bool ReportFileOpens(const std::string& path, std::string& error) {
  return WrittenFileOpens(path, WrittenFileOpening::kAppend, error);
}

std::string SystemHostName() {
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

void SetReportFileProbe(void (*probe)(ReportFileMoment)) { gProbe = probe; }

}  // namespace zr90
