// The report file on POSIX systems, through real processes: eight runs
// appending to one file at once leave only whole lines; SIGTERM, SIGINT or
// SIGHUP write the pending record with the signal's ending (and a running
// phase's duration) and still end the process by that signal, also when the
// signal comes in the middle of an update or an append; a full disk or a
// file-size limit leaves no torn line and fails the write instead of the
// process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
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

// Runs body in a child process; what it appends to its transcript comes
// back with its wait status.
struct ChildResult {
  int status = 0;
  std::string transcript;
};
ChildResult RunInChild(const std::function<void(std::string&)>& body) {
  int pipeEnds[2];
  EXPECT_EQ(pipe(pipeEnds), 0);
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return {};
  }
  if (pid == 0) {
    close(pipeEnds[0]);
    std::string transcript;
    body(transcript);
    [[maybe_unused]] const ssize_t sent = write(pipeEnds[1], transcript.data(), transcript.size());
    _exit(0);
  }
  close(pipeEnds[1]);
  ChildResult result;
  char chunk[4096];
  for (ssize_t got; (got = read(pipeEnds[0], chunk, sizeof chunk)) > 0;) result.transcript.append(chunk, got);
  close(pipeEnds[0]);
  EXPECT_EQ(waitpid(pid, &result.status, 0), pid);
  return result;
}

// The system's report file at path, opened in a child process; a child that
// cannot open it ends with status 90.
std::unique_ptr<ReportFile> OpenInChild(const std::string& path) {
  std::string error;
  std::unique_ptr<ReportFile> file = OpenSystemReportFile(path, error);
  if (!file) _exit(90);
  return file;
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
    const ChildResult child = RunInChild([&](std::string&) {
      const std::unique_ptr<ReportFile> file = OpenInChild(path.string());
      file->Append("{\"first\":true}\n");
      if (c.pending) {
        file->KeepPending({"{\"outcome\":\"older\""});
        file->KeepPending({"{\"outcome\":\"interrupted\""});
      }
      kill(getpid(), c.signalNumber);
      _exit(91);  // not reached: the signal ends the process
    });
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.status;
    EXPECT_EQ(WTERMSIG(child.status), c.signalNumber);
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
  const ChildResult child = RunInChild([&](std::string&) {
    const std::unique_ptr<ReportFile> file = OpenInChild(path.string());
    file->KeepPending({"{\"outcome\":\"interrupted\""});
    file->Append("{\"outcome\":\"complete\"}\n");
    kill(getpid(), SIGTERM);
    _exit(91);
  });
  EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGTERM);
  bool endsWithLineFeed = false;
  EXPECT_EQ(Lines(path, endsWithLineFeed), std::vector<std::string>{"{\"outcome\":\"complete\"}"});
  std::filesystem::remove(path);
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A signal raised at a moment inside the report file, once: the pending
// record a signal finds there is a whole one, and an append under way is
// finished before the signal's handler runs.
ReportFileMoment gRaiseAt = ReportFileMoment::kAppending;
bool gRaiseArmed = false;
void RaiseSigtermOnce(ReportFileMoment moment) {
  if (!gRaiseArmed || moment != gRaiseAt) return;
  gRaiseArmed = false;
  raise(SIGTERM);
}

TEST(ReportFilePosix, ASignalInsideAnUpdateOrAnAppendFindsAWholeRecord) {
  const struct {
    ReportFileMoment moment;
    const char* expected;  // the file's only line, up to its ending
  } cases[] = {
      // Only the earlier record is whole while the later one is put in place.
      {ReportFileMoment::kPendingFilled, "{\"outcome\":\"interrupted\",\"n\":1,\"ended_utc\":\"20"},
      // The appended record goes out whole; the signal then has nothing to write.
      {ReportFileMoment::kAppending, "{\"outcome\":\"complete\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.moment));
    const std::filesystem::path path = FreshFile("moment");
    const ChildResult child = RunInChild([&](std::string&) {
      const std::unique_ptr<ReportFile> file = OpenInChild(path.string());
      file->KeepPending({"{\"outcome\":\"interrupted\",\"n\":1"});
      gRaiseAt = c.moment;
      gRaiseArmed = true;
      SetReportFileProbe(RaiseSigtermOnce);
      file->KeepPending({"{\"zzzzzzzzzzzzzzzzz\":\"a later and longer pending record\",\"n\":2"});
      file->Append("{\"outcome\":\"complete\"}\n");
      _exit(91);  // not reached: the signal ends the process
    });
    EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGTERM) << child.status;
    bool endsWithLineFeed = false;
    const std::vector<std::string> lines = Lines(path, endsWithLineFeed);
    EXPECT_TRUE(endsWithLineFeed);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(c.expected)) << lines[0];
    std::filesystem::remove(path);
  }
}

// The file puts the running phase's duration in its place when the signal
// comes, counted on the system clock's ticks.
TEST(ReportFilePosix, ARunningPhaseGetsItsDurationAtTheSignal) {
  const std::filesystem::path path = FreshFile("duration");
  const std::string text = R"({"phases":[{"phase":2,"duration_ms":}],"outcome":"interrupted")";
  const size_t durationAt = text.find("}]");
  const ChildResult child = RunInChild([&](std::string&) {
    const std::unique_ptr<ReportFile> file = OpenInChild(path.string());
    file->KeepPending({text, durationAt, SystemClock().TickMs() - 61'500});
    kill(getpid(), SIGTERM);
    _exit(91);
  });
  EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGTERM);
  bool endsWithLineFeed = false;
  const std::vector<std::string> lines = Lines(path, endsWithLineFeed);
  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix = R"({"phases":[{"phase":2,"duration_ms":)";
  ASSERT_TRUE(lines[0].starts_with(prefix)) << lines[0];
  const size_t digitsEnd = lines[0].find('}', prefix.size());
  const unsigned long duration = std::stoul(lines[0].substr(prefix.size(), digitsEnd - prefix.size()));
  EXPECT_GE(duration, 61'500u);
  EXPECT_LT(duration, 61'500u + 30'000u);
  EXPECT_TRUE(lines[0].substr(digitsEnd).starts_with(R"(}],"outcome":"interrupted","ended_utc":")")) << lines[0];
  std::filesystem::remove(path);
}

std::string Filler(char c, size_t length) { return "{\"fill\":\"" + std::string(length - 12, c) + "\"}\n"; }

// Under a file-size limit, a record that would pass it fails whole (EFBIG):
// the part the system took is cut off again, the process lives on, and the
// next record that fits follows the earlier one as a line of its own.
TEST(ReportFilePosix, AFileSizeLimitFailsTheRecordWholeAndNotTheProcess) {
  const std::filesystem::path path = FreshFile("limit");
  const std::string first = Filler('a', 100);
  const std::string tooLong = Filler('b', 9000);
  const std::string next = Filler('c', 200);
  const ChildResult child = RunInChild([&](std::string& transcript) {
    const std::unique_ptr<ReportFile> file = OpenInChild(path.string());
    transcript += file->Append(first) ? "first taken\n" : "first refused\n";
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
    transcript += file->Append(tooLong) ? "too long taken\n" : std::string(file->WriteFailure()) + "\n";
    transcript += file->Append(next) ? "next taken\n" : "next refused\n";
    limit.rlim_cur = before;
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
  EXPECT_EQ(child.transcript, "first taken\n--report " + path.string() +
                                  ": the run's record could not be written (File too large)\nnext taken\n");
  EXPECT_EQ(ReadAll(path), first + next);
  std::filesystem::remove(path);
}

// A full disk, on a 64 KiB file system of the test's own (a tmpfs mounted
// in a mount namespace of a child process; the test needs the right to
// mount): a record that finds one page free is taken in part and cut off
// again, a pending record written by SIGTERM the same, and once space is
// free again the next record is a line of its own.
TEST(ReportFilePosix, AFullDiskLeavesNoTornLine) {
  const std::filesystem::path folder = FreshFile("disk");
  std::filesystem::create_directories(folder);
  const std::string first = Filler('a', 100);
  const std::string tooLong = Filler('b', 12000);
  const std::string next = Filler('c', 300);
  const ChildResult child = RunInChild([&](std::string& transcript) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
      transcript = "no mount";
      return;
    }
    const std::string path = (folder / "runs.jsonl").string();
    const std::unique_ptr<ReportFile> file = OpenInChild(path);
    transcript += file->Append(first) ? "first taken\n" : "first refused\n";
    // The rest of the file system filled, then one page given back.
    const std::string fillerPath = (folder / "filler").string();
    const int filler = open(fillerPath.c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string page(4096, 'x');
    off_t filled = 0;
    while (write(filler, page.data(), page.size()) == static_cast<ssize_t>(page.size())) filled += 4096;
    if (ftruncate(filler, filled - 4096) != 0) transcript += "filler not cut\n";
    transcript += file->Append(tooLong) ? "too long taken\n" : std::string(file->WriteFailure()) + "\n";
    // SIGTERM with a pending record too long for the space left.
    const pid_t signalled = fork();
    if (signalled == 0) {
      file->KeepPending({"{\"pending\":\"" + std::string(12000, 'p') + "\""});
      kill(getpid(), SIGTERM);
      _exit(91);
    }
    int status = 0;
    waitpid(signalled, &status, 0);
    transcript += WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? "ended by SIGTERM\n" : "not signalled\n";
    if (ftruncate(filler, 0) != 0) transcript += "filler not emptied\n";
    transcript += file->Append(next) ? "next taken\n" : "next refused\n";
    transcript += ReadAll(path) == first + next ? "whole lines" : "torn: " + ReadAll(path).substr(0, 200);
  });
  std::filesystem::remove_all(folder);
  if (child.transcript == "no mount") GTEST_SKIP() << "no right to mount a tmpfs";
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
  EXPECT_EQ(child.transcript, "first taken\n--report " + (folder / "runs.jsonl").string() +
                                  ": the run's record could not be written (No space left on device)\n"
                                  "ended by SIGTERM\nnext taken\nwhole lines");
}

TEST(ReportFilePosix, AFileThatCannotBeOpenedIsRefusedWithItsReason) {
  std::string error;
  EXPECT_EQ(OpenSystemReportFile("/nonexistent-folder-zr90/runs.jsonl", error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(SystemHostName().empty());
}

}  // namespace
}  // namespace zr90
