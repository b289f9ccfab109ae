// The scripted system: see fake_system.h.
#include "fake_system.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "posix_fake.h"

namespace zr90::posix_fake {
namespace {

// Held through a pointer so that Reset() can swap in a fresh System between cases; every fake call
// below reads and changes this one instance.
std::unique_ptr<System> gSystem = std::make_unique<System>();

void Note(const char* name) {
  // The name is recorded before the limit check, so the call that overflows the limit is counted
  // too. Spinning is thrown only when the count reaches exactly kCallLimit + 1; later calls just
  // keep appending.
  gSystem->calls.emplace_back(name);
  // Once only: the port's destructor still makes its calls afterwards.
  if (gSystem->calls.size() == kCallLimit + 1) throw Spinning();
}

int Fail(int error) {
  // Sets errno and returns -1, as a failing system call does, so each fake can end with return
  // Fail(code).
  errno = error;
  return -1;
}

// Only kPortFd, and only while it is open, counts as the port; any other descriptor, or the port
// after Close, fails with EBADF.
bool IsPort(int fd) { return gSystem->open && fd == kPortFd; }

// What a read would find now: nothing pending (EAGAIN) is not worth waking
// a poll for; anything else is.
bool ReadWouldReturn() {
  // With the queue empty, a read gives end of file only after a hang-up; otherwise it would give
  // EAGAIN and must not wake the poll.
  if (gSystem->reads.empty()) return gSystem->hungUp;
  return gSystem->reads.front().error != EAGAIN && gSystem->reads.front().error != EWOULDBLOCK;
}

bool WriteWouldReturn() { return gSystem->writes.empty() || gSystem->writes.front().error != EAGAIN; }

}  // namespace

size_t System::Count(const std::string& name) const { return static_cast<size_t>(std::count(calls.begin(), calls.end(), name)); }

System& Fake() { return *gSystem; }

void Reset() { gSystem = std::make_unique<System>(); }

int Open(const char* path, int flags) {
  (void)flags;
  Note("open");
  gSystem->openedPaths.emplace_back(path);
  // The path is recorded even when a second open fails with EBUSY.
  if (gSystem->open) return Fail(EBUSY);
  gSystem->open = true;
  return kPortFd;
}

int Close(int fd) {
  gSystem->calls.emplace_back("close");  // never throws: a destructor calls it
  if (!IsPort(fd)) return Fail(EBADF);
  gSystem->open = false;
  return 0;
}

int Isatty(int fd) {
  Note("isatty");
  return IsPort(fd) ? 1 : 0;
}

int Flock(int fd, int operation) {
  (void)operation;
  Note("flock");
  return IsPort(fd) ? 0 : Fail(EBADF);
}

int Ioctl(int fd, unsigned long request) {
  Note("ioctl");
  if (!IsPort(fd)) return Fail(EBADF);
  gSystem->ioctls.push_back(request);
  return 0;
}

int Ioctl(int fd, unsigned long request, int* argument) {
  const int result = Ioctl(fd, request);
  // Only FIONREAD fills the argument, with bytesWaiting; other requests are just logged.
  if (result == 0 && request == FIONREAD && argument != nullptr) *argument = gSystem->bytesWaiting;
  return result;
}

int Tcgetattr(int fd, termios* settings) {
  Note("tcgetattr");
  if (!IsPort(fd)) return Fail(EBADF);
  // Settings always read back as all zeros, and tcsetattr ignores what it is given.
  std::memset(settings, 0, sizeof *settings);
  return 0;
}

int Tcsetattr(int fd, int when, const termios* settings) {
  (void)when;
  (void)settings;
  Note("tcsetattr");
  return IsPort(fd) ? 0 : Fail(EBADF);
}

int Tcflush(int fd, int queues) {
  (void)queues;
  Note("tcflush");
  return IsPort(fd) ? 0 : Fail(EBADF);
}

ssize_t Read(int fd, void* buffer, size_t count) {
  Note("read");
  if (!IsPort(fd)) return Fail(EBADF);
  if (gSystem->reads.empty()) return gSystem->hungUp ? 0 : Fail(EAGAIN);
  const ReadStep step = gSystem->reads.front();
  gSystem->reads.pop_front();
  if (step.error != 0) return Fail(step.error);
  // An unscripted byte (-1) without an error is an empty read, and so is a zero count; either way
  // the step is used up.
  if (step.byte < 0 || count == 0) return 0;
  *static_cast<uint8_t*>(buffer) = static_cast<uint8_t>(step.byte);
  return 1;
}

ssize_t Write(int fd, const void* buffer, size_t count) {
  Note("write");
  if (!IsPort(fd)) return Fail(EBADF);
  WriteStep step;
  // Without a step, the default WriteStep takes up to SIZE_MAX bytes, that is, all of them. A step
  // {2, 0} against a count of 4 puts 2 bytes on the wire and returns 2.
  if (!gSystem->writes.empty()) {
    step = gSystem->writes.front();
    gSystem->writes.pop_front();
  }
  if (step.error != 0) return Fail(step.error);
  const size_t taken = std::min(count, step.take);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  gSystem->wire.insert(gSystem->wire.end(), bytes, bytes + taken);
  return static_cast<ssize_t>(taken);
}

int Poll(pollfd* fds, nfds_t count, int timeoutMs) {
  Note("poll");
  gSystem->pollTimeouts.push_back(timeoutMs);
  if (count != 1 || !IsPort(fds[0].fd) || timeoutMs < 0) return Fail(EINVAL);  // the port never waits without end
  pollfd& port = fds[0];
  port.revents = 0;
  // After a hang-up, revents also gets whichever of POLLIN or POLLOUT was asked for. The caller
  // then tries the call and sees its result.
  if (gSystem->hungUp) port.revents = static_cast<short>(POLLHUP | (port.events & (POLLIN | POLLOUT)));
  if ((port.events & POLLIN) != 0 && ReadWouldReturn()) port.revents |= POLLIN;
  if ((port.events & POLLOUT) != 0 && WriteWouldReturn()) port.revents |= POLLOUT;
  if (port.revents != 0) return 1;
  // When nothing is ready, the whole wait passes at once: a 200 ms poll moves the clock 200000 µs
  // and returns 0.
  gSystem->clock.Advance(static_cast<uint64_t>(timeoutMs) * 1000);
  return 0;
}

int ClockGettime(clockid_t clock, timespec* now) {
  Note("clock_gettime");
  if (clock != CLOCK_MONOTONIC) return Fail(EINVAL);
  const uint64_t us = gSystem->clock.NowUs();
  now->tv_sec = static_cast<time_t>(us / 1'000'000);
  // For example, 1500250 µs becomes 1 s and 500250000 ns.
  now->tv_nsec = static_cast<long>(us % 1'000'000 * 1000);
  return 0;
}

}  // namespace zr90::posix_fake
