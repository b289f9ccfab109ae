// The station's stop signals, port presence, new logs and run limit on
// POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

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

void StandardOutputScreen(size_t& columns, size_t& rows) {
  columns = rows = 0;
  const char* terminal = std::getenv("TERM");
  if (isatty(STDOUT_FILENO) == 0 || (terminal != nullptr && std::string_view(terminal) == "dumb")) return;
  struct winsize size {};
  const bool known = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0;
  columns = known && size.ws_col > 0 ? size.ws_col : 80;
  rows = known && size.ws_row > 0 ? size.ws_row : 24;
}

NewFile CreateNewFile(const std::string& path) {
  // O_EXCL with O_CREAT fails on any name that exists, a dangling link too.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? NewFile::kExists : NewFile::kFailed;
  close(fd);
  return NewFile::kCreated;
}

size_t DefaultRunLimit() {
  // Room for the standard streams and the few files of the station itself.
  constexpr rlim_t kOwnFiles = 16;
  constexpr rlim_t kFilesPerRun = 2;
  constexpr rlim_t kMostRuns = 4096;
  struct rlimit files {};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return kMostRuns;
  const rlim_t spare = files.rlim_cur > kOwnFiles + 4 ? files.rlim_cur - kOwnFiles - 4 : 0;
  return static_cast<size_t>(std::clamp<rlim_t>(spare / kFilesPerRun, 1, kMostRuns));
}

}  // namespace zr90
