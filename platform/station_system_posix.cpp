// The station's stop signals and port presence on POSIX systems.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>

#include "platform/station_system.h"

namespace zr90 {
namespace {

std::atomic<int> gStopSignals{0};
static_assert(std::atomic<int>::is_always_lock_free, "counted from a signal handler");

extern "C" void CountStopSignal(int) { gStopSignals.fetch_add(1); }

class SignalStops final : public StopRequests {
 public:
  int Count() override { return gStopSignals.load(); }
};

}  // namespace

std::unique_ptr<StopRequests> WatchStopSignals() {
  struct sigaction counted {};
  counted.sa_handler = CountStopSignal;
  sigemptyset(&counted.sa_mask);
  counted.sa_flags = SA_RESTART;
  // A service manager stops with SIGTERM; a closed terminal or an ended
  // session hangs up: each ends the station with its tally, as Ctrl-C does.
  for (const int stop : {SIGINT, SIGTERM, SIGHUP}) sigaction(stop, &counted, nullptr);
  return std::make_unique<SignalStops>();
}

bool PortPresent(const std::string& path) {
  struct stat found {};
  return stat(path.c_str(), &found) == 0;
}

}  // namespace zr90
