// The station's stop signals on POSIX: Ctrl-C, a service manager's SIGTERM
// and a hang-up are each counted as a stop instead of ending the process.
// Each case runs in a forked child, so a signal that is not counted ends
// only that child, which the test sees.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/station_system.h"

namespace zr90 {
namespace {

TEST(StationStopSignals, CtrlCSigtermAndSighupAreEachCountedAsAStop) {
  const struct {
    const char* name;
    int signal;
  } cases[] = {{"Ctrl-C", SIGINT}, {"a service manager's stop", SIGTERM}, {"a hang-up", SIGHUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::unique_ptr<StopRequests> stops = WatchStopSignals();
      raise(c.signal);
      raise(c.signal);  // the second stop, which interrupts the runs going
      _exit(stops->Count());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 2);
  }
}

}  // namespace
}  // namespace zr90
