// The station's system side on POSIX: Ctrl-C, a service manager's SIGTERM
// and a hang-up are each counted as a stop instead of ending the process;
// a run's log is created only where nothing is; the runs at once follow the
// open-file limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/station_system.h"

namespace zr90 {
namespace {

// Each case runs in a forked child, so a signal that is not counted ends
// only that child, which the test sees.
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

// Another station's log, a dangling link planted at the name, and a folder
// that is not there.
TEST(StationNewLog, IsCreatedOnlyWhereNothingIs) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "zr90-station-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  std::ofstream(folder / "taken.txt") << "another station's run";
  fs::create_symlink(folder / "nowhere.txt", folder / "link.txt");

  EXPECT_EQ(CreateNewFile((folder / "new.txt").string()), NewFile::kCreated);
  EXPECT_TRUE(fs::is_regular_file(folder / "new.txt"));
  EXPECT_EQ(fs::file_size(folder / "new.txt"), 0u);
  EXPECT_EQ(CreateNewFile((folder / "new.txt").string()), NewFile::kExists);
  EXPECT_EQ(CreateNewFile((folder / "taken.txt").string()), NewFile::kExists);
  EXPECT_EQ(fs::file_size(folder / "taken.txt"), std::string("another station's run").size());
  EXPECT_EQ(CreateNewFile((folder / "link.txt").string()), NewFile::kExists);
  EXPECT_FALSE(fs::exists(folder / "nowhere.txt"));  // the link was not followed
  EXPECT_EQ(CreateNewFile((folder / "missing" / "x.txt").string()), NewFile::kFailed);
  fs::remove_all(folder);
}

TEST(StationRunLimit, FollowsTheOpenFileLimit) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit files {};
    getrlimit(RLIMIT_NOFILE, &files);
    bool right = true;
    for (const auto& [limit, runs] : {std::pair<rlim_t, size_t>{1024, 502}, {64, 22}, {20, 1}}) {
      files.rlim_cur = limit;
      right = right && setrlimit(RLIMIT_NOFILE, &files) == 0 && DefaultRunLimit() == runs;
    }
    _exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace zr90
