// The report file on POSIX systems, through real processes: eight runs
// appending to one file at once leave only whole lines, and SIGTERM, SIGINT
// or SIGHUP write the pending record with the signal's ending and still end
// the process by that signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/report_file.h"

namespace zr90 {
namespace {

std::filesystem::path FreshFile(const std::string& name) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("zr90-report-" + std::to_string(getpid()) + "-" + name + ".jsonl");
  std::filesystem::remove(path);
  return path;
}

std::vector<std::string> Lines(const std::filesystem::path& path, bool& endsWithLineFeed) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  endsWithLineFeed = text.empty() || text.back() == '\n';
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// A record of writer w, number n: long enough that a torn or mixed write
// shows, and telling its own length.
std::string RecordLine(int writer, int number) {
  const std::string filler(3000 + 37 * ((writer * 13 + number) % 50), static_cast<char>('a' + writer));
  return "{\"writer\":" + std::to_string(writer) + ",\"n\":" + std::to_string(number) + ",\"fill\":\"" + filler +
         "\"}\n";
}

TEST(ReportFilePosix, EightProcessesAppendingAtOnceLeaveOnlyWholeLines) {
  constexpr int kWriters = 8;
  constexpr int kRecordsEach = 250;
  const std::filesystem::path path = FreshFile("eight");
  std::vector<pid_t> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string error;
      const std::unique_ptr<ReportFile> file = OpenSystemReportFile(path.string(), error);
      bool allWhole = file != nullptr;
      for (int n = 0; n < kRecordsEach && allWhole; ++n) allWhole = file->Append(RecordLine(writer, n));
      _exit(allWhole ? 0 : 1);
    }
    writers.push_back(pid);
  }
  for (const pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  bool endsWithLineFeed = false;
  const std::vector<std::string> lines = Lines(path, endsWithLineFeed);
  EXPECT_TRUE(endsWithLineFeed);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters * kRecordsEach));
  std::vector<int> nextOf(kWriters, 0);
  for (const std::string& line : lines) {
    const int writer = std::stoi(line.substr(10));
    ASSERT_GE(writer, 0);
    ASSERT_LT(writer, kWriters);
    // Each writer's records arrive whole and in its own order.
    ASSERT_EQ(line + "\n", RecordLine(writer, nextOf[writer])) << line.substr(0, 40);
    ++nextOf[writer];
  }
  std::filesystem::remove(path);
}

struct SignalCase {
  int signalNumber;
  bool pending;  // a pending record was kept
};

TEST(ReportFilePosix, ASignalWritesThePendingRecordAndStillEndsTheProcess) {
  for (const SignalCase c : {SignalCase{SIGTERM, true}, SignalCase{SIGINT, true}, SignalCase{SIGHUP, true},
                             SignalCase{SIGTERM, false}}) {
    SCOPED_TRACE(c.signalNumber);
    const std::filesystem::path path = FreshFile("signal");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string error;
      const std::unique_ptr<ReportFile> file = OpenSystemReportFile(path.string(), error);
      if (!file) _exit(90);
      file->Append("{\"first\":true}\n");
      if (c.pending) {
        file->KeepPending("{\"outcome\":\"older\"");
        file->KeepPending("{\"outcome\":\"interrupted\"");
      }
      kill(getpid(), c.signalNumber);
      _exit(91);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signalNumber);
    bool endsWithLineFeed = false;
    const std::vector<std::string> lines = Lines(path, endsWithLineFeed);
    EXPECT_TRUE(endsWithLineFeed);
    ASSERT_EQ(lines.size(), c.pending ? 2u : 1u);
    EXPECT_EQ(lines[0], "{\"first\":true}");
    if (c.pending) {
      const std::string& last = lines[1];
      EXPECT_TRUE(last.starts_with("{\"outcome\":\"interrupted\",\"ended_utc\":\"20")) << last;
      EXPECT_TRUE(last.ends_with("Z\",\"exit_status\":" + std::to_string(128 + c.signalNumber) + "}")) << last;
    }
    std::filesystem::remove(path);
  }
}

// Once the record is appended, a signal writes nothing more.
TEST(ReportFilePosix, AppendingDropsThePendingRecord) {
  const std::filesystem::path path = FreshFile("dropped");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string error;
    const std::unique_ptr<ReportFile> file = OpenSystemReportFile(path.string(), error);
    if (!file) _exit(90);
    file->KeepPending("{\"outcome\":\"interrupted\"");
    file->Append("{\"outcome\":\"complete\"}\n");
    kill(getpid(), SIGTERM);
    _exit(91);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  bool endsWithLineFeed = false;
  EXPECT_EQ(Lines(path, endsWithLineFeed), std::vector<std::string>{"{\"outcome\":\"complete\"}"});
  std::filesystem::remove(path);
}

TEST(ReportFilePosix, AFileThatCannotBeOpenedIsRefusedWithItsReason) {
  std::string error;
  EXPECT_EQ(OpenSystemReportFile("/nonexistent-folder-zr90/runs.jsonl", error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(SystemHostName().empty());
}

}  // namespace
}  // namespace zr90
