// zr90-sim as a separate program on a real pseudo-terminal, reached through
// the project's own POSIX serial layer: the probe, the echo check with the
// identity, the decision, and a pulled cable.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_port.h"

extern char** environ;

namespace zr90 {
namespace {

using Bytes = std::vector<uint8_t>;

/// One zr90-sim process; its first output line is the terminal path.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args) {
    args.insert(args.begin(), std::string(ZR90_BINARY_DIR) + "/sim/zr90-sim");
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    while (pid_ > 0 && poll(&p, 1, 5000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') path_ += c;
    close(out[0]);
  }
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  const std::string& Path() const { return path_; }
  pid_t Pid() const { return pid_; }

  /// Waits up to the limit for the program to end; its exit status or -1.
  int WaitForExit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  std::string path_;
};

Bytes Read(SerialPort& port, size_t n) {
  Bytes got;
  for (int tries = 0; got.size() < n && tries < 50; ++tries) {
    const ReadResult r = port.ReadOne(100);
    if (r.count == 1) got.push_back(r.byte);
  }
  return got;
}

class SimPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dumpDir_ = std::filesystem::temp_directory_path() / ("zr90-sim-pty-" + std::to_string(getpid()));
    std::filesystem::remove_all(dumpDir_);
  }
  void TearDown() override { std::filesystem::remove_all(dumpDir_); }

  std::string Summary() const {
    std::ifstream in(dumpDir_ / "summary.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path dumpDir_;
  PosixSerialOpener opener_;
};

TEST_F(SimPtyTest, ProbeEchoCheckAndIdentityOverTheProjectsSerialLayer) {
  SimProcess sim({"--serial", "0012ABCD", "--software", "3.3", "--bootloader", "1.2",
                  "--exit-when-done", "--dump", dumpDir_.string()});
  ASSERT_FALSE(sim.Path().empty());
  {
    // The port search opens, closes and opens again; the simulator holds the
    // terminal, so the second open must still succeed.
    OpenResult first = opener_.Open(sim.Path());
    ASSERT_TRUE(first.port) << int(first.error);
  }
  OpenResult opened = opener_.Open(sim.Path());
  ASSERT_TRUE(opened.port) << int(opened.error);
  SerialPort& port = *opened.port;
  ASSERT_TRUE(port.SetTimeouts(kSearchTimeouts));
  ASSERT_TRUE(port.ConfigureLine(115200));

  ASSERT_TRUE(port.Write(Bytes{0xAA}).ok);
  EXPECT_EQ(Read(port, 3), (Bytes{0x55, 0xAA, 0x99}));

  ASSERT_TRUE(port.SetTimeouts(kLinkTimeouts));
  ASSERT_TRUE(port.Write(Bytes{0xAA}).ok);
  const Bytes four = Read(port, 4);
  ASSERT_EQ(four.size(), 4u);
  for (uint8_t b : four) ASSERT_TRUE(port.Write(Bytes{b}).ok);
  EXPECT_EQ(Read(port, 1), Bytes{0xAA});
  EXPECT_EQ(Read(port, 14), (Bytes{0x3C, 0x3C, 0x3F, 0x3F, 0xA5, 0xA5, 0xA5, 0xB7, 0x0E, 0x68,
                                   0x69, 0x69, 0x68, 0x6B}));

  ASSERT_TRUE(port.Write(Bytes{0xEE}).ok);  // no
  EXPECT_EQ(sim.WaitForExit(std::chrono::seconds(5)), 0);
  const std::string summary = Summary();
  EXPECT_NE(summary.find("outcome decision-no"), std::string::npos) << summary;
  EXPECT_NE(summary.find("decision EE"), std::string::npos) << summary;
}

TEST_F(SimPtyTest, PulledCableMarksThePortGone) {
  SimProcess sim({"--gone-after", "1"});
  ASSERT_FALSE(sim.Path().empty());
  OpenResult opened = opener_.Open(sim.Path());
  ASSERT_TRUE(opened.port);
  opened.port->SetTimeouts(kLinkTimeouts);
  opened.port->ConfigureLine(115200);
  ASSERT_TRUE(opened.port->Write(Bytes{0xAA}).ok);
  EXPECT_EQ(sim.WaitForExit(std::chrono::seconds(5)), 0);
  EXPECT_TRUE(Read(*opened.port, 1).empty());
  EXPECT_TRUE(opened.port->IsGone());
}

/// User plus system CPU time of a process in clock ticks, or -1 without /proc.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return -1;
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// A spinning simulator would take about 100 ticks of a second measured; a
// sleeping one next to none. Measured with nothing to do, and again while an
// answer is due far in the future (each answer 100 s late).
TEST_F(SimPtyTest, IdleSimulatorSleepsAlsoWithAnAnswerPending) {
  SimProcess sim({"--latency-us", "100000000"});
  ASSERT_FALSE(sim.Path().empty());
  OpenResult opened = opener_.Open(sim.Path());
  ASSERT_TRUE(opened.port);
  opened.port->ConfigureLine(115200);
  opened.port->SetTimeouts(kLinkTimeouts);
  // Let start-up work (a sanitizer's runtime, say) settle before measuring.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto ticksOverASecond = [&] {
    const long before = CpuTicks(sim.Pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    return before < 0 ? -1 : CpuTicks(sim.Pid()) - before;
  };
  const long idle = ticksOverASecond();
  if (idle < 0) GTEST_SKIP() << "no /proc";
  EXPECT_LE(idle, 10) << "with nothing to do";  // 100 ms of 1000 at most

  ASSERT_TRUE(opened.port->Write(Bytes{0xAA}).ok);  // the probe: its answer is due in 100 s
  EXPECT_LE(ticksOverASecond(), 10) << "with an answer pending";
  EXPECT_EQ(opened.port->ReadOne(100).count, 0u) << "the answer came early: nothing was pending";
}

}  // namespace
}  // namespace zr90
