// The scripted system behind posix_fake.h: one tty that opens at a fixed
// descriptor, reads and writes that take their results from queues the test
// filled, and poll() that either finds the port ready at once or lets the
// whole wait pass on a virtual clock. Every call is counted, and a loop that
// calls far more often than any sound wait would ends the test instead of
// spinning for ever (once: the calls after it are still answered).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/rig/virtual_clock.h"

namespace zr90::posix_fake {

/// One read(): a byte, an error (errno), or an empty read (end of file).
/// With the queue empty, a read finds nothing pending (EAGAIN), or, after a
/// hang-up, the end of file.
struct ReadStep {
  int byte = -1;
  int error = 0;
};
inline constexpr ReadStep EndOfFile() { return {}; }
inline constexpr ReadStep Byte(uint8_t value) { return {value, 0}; }
inline constexpr ReadStep Failure(int error) { return {-1, error}; }

/// One write(): takes this many bytes at most, or fails with error. With
/// the queue empty, a write takes everything.
struct WriteStep {
  size_t take = SIZE_MAX;
  int error = 0;
};

/// Thrown when the code under test calls the system this often without
/// the port having given it anything to wait for.
struct Spinning : std::runtime_error {
  Spinning() : std::runtime_error("the port was asked too often: a loop spins") {}
};
inline constexpr size_t kCallLimit = 100000;

/// The descriptor the fake tty opens as: far above what the test program
/// itself holds, and no other descriptor is ever touched.
inline constexpr int kPortFd = 900;

struct System {
  sim::VirtualClock clock;
  std::vector<std::string> calls;  // names, in order
  std::vector<std::string> openedPaths;
  std::deque<ReadStep> reads;
  std::deque<WriteStep> writes;
  bool hungUp = false;  // poll reports POLLHUP; reads past the queue give end of file
  std::vector<uint8_t> wire;  // bytes the port took
  std::vector<unsigned long> ioctls;
  int bytesWaiting = 0;  // what FIONREAD reports
  std::vector<int> pollTimeouts;
  bool open = false;

  size_t Count(const std::string& name) const;
};

/// The one scripted system; Reset() gives a fresh one.
System& Fake();
void Reset();

}  // namespace zr90::posix_fake
