// The POSIX serial port over real pseudo-terminals: the test plays the device
// on the master side. These few tests wait in real time, a second at most.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/serial_port.h"
#include "tests/platform/serial_port_checks.h"

namespace zr90 {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::MsSince;

constexpr uid_t kNobody = 65534;

// A pseudo-terminal pair. The slave stays open on this side as well, as a
// simulator keeps it open so that its master never sees a hang-up.
class PtyPair {
 public:
  PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    path_ = ptsname(master_);
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
  ~PtyPair() {
    CloseMaster();
    if (slave_ >= 0) close(slave_);
  }

  bool Ok() const { return master_ >= 0 && slave_ >= 0; }
  const std::string& Path() const { return path_; }
  int Master() const { return master_; }
  int Slave() const { return slave_; }
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  void Send(const std::vector<uint8_t>& bytes) const {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Everything the port sent, until count bytes came or nothing more came
  // for a second.
  std::vector<uint8_t> Receive(size_t count) const {
    std::vector<uint8_t> got;
    while (got.size() < count) {
      pollfd waitFor{master_, POLLIN, 0};
      if (poll(&waitFor, 1, 1000) <= 0) break;
      uint8_t chunk[512];
      const ssize_t n = read(master_, chunk, std::min(sizeof chunk, count - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), chunk, chunk + n);
    }
    return got;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// Runs check as an unprivileged user: root passes TIOCEXCL and every
// permission, so those are only what they seem when tested without
// privileges. As root the check runs in a child that has given them up.
// Returns the check's complaint, empty when it passed.
std::string AsNormalUser(const std::function<std::string()>& check) {
  if (geteuid() != 0) return check();
  int report[2];
  if (pipe(report) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    std::string complaint;
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
      complaint = "cannot drop privileges";
    } else {
      complaint = check();
    }
    (void)!write(report[1], complaint.data(), complaint.size());
    _exit(0);
  }
  close(report[1]);
  std::string complaint;
  char chunk[256];
  ssize_t n = 0;
  while ((n = read(report[0], chunk, sizeof chunk)) > 0) complaint.append(chunk, static_cast<size_t>(n));
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) complaint += " (child failed)";
  return complaint;
}

// Lets the user of AsNormalUser open the pty.
void HandOver(const PtyPair& pty) {
  if (geteuid() == 0) {
    ASSERT_EQ(fchown(pty.Slave(), kNobody, kNobody), 0);
  }
}

class SerialPortPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.Ok());
    OpenResult opened = opener_.Open(pty_.Path());
    ASSERT_EQ(opened.error, OpenError::None);
    ASSERT_TRUE(opened.port);
    port_ = std::move(opened.port);
    ASSERT_TRUE(port_->ConfigureLine(115200));
    ASSERT_TRUE(port_->SetTimeouts(kLinkTimeouts));
  }

  PtyPair pty_;
  PosixSerialOpener opener_;
  std::unique_ptr<SerialPort> port_;
};

TEST_F(SerialPortPosixTest, LineIsRaw8N1At115200WithoutModemLines) {
  // ConfigureLine passed in SetUp although a pty refuses TIOCMBIC.
  termios line{};
  ASSERT_EQ(tcgetattr(pty_.Slave(), &line), 0);
  EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B115200));
  EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B115200));
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | HUPCL | CRTSCTS), 0U);
  EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | INPCK), 0U);
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0U);
  EXPECT_EQ(line.c_oflag & OPOST, 0U);

  EXPECT_FALSE(port_->ConfigureLine(123456));
  EXPECT_EQ(port_->LastErrorCode(), static_cast<uint32_t>(EINVAL));
}

TEST_F(SerialPortPosixTest, ExchangesEveryByteValueUnchanged) {
  // Bytes a cooked terminal would eat or turn into something else: CR, LF,
  // XON/XOFF, Ctrl-C, Ctrl-D, erase, NUL, 0xFF.
  for (const uint8_t byte : std::vector<uint8_t>{0x0D, 0x0A, 0x11, 0x13, 0x03, 0x04, 0x7F, 0x00, 0xFF, 0xAA}) {
    SCOPED_TRACE(static_cast<int>(byte));
    pty_.Send({byte});
    const ReadResult got = port_->ReadOne(1000);
    ASSERT_EQ(got.count, 1U);
    EXPECT_EQ(got.byte, byte);
    const std::vector<uint8_t> one{byte};
    const WriteResult wrote = port_->Write(one);
    EXPECT_TRUE(wrote.ok);
    EXPECT_EQ(wrote.written, 1U);
    EXPECT_EQ(pty_.Receive(1), one);
  }

  const std::vector<uint8_t> block = testing::EveryByteValue();
  const WriteResult wrote = port_->Write(block);
  EXPECT_TRUE(wrote.ok);
  EXPECT_EQ(wrote.written, block.size());
  EXPECT_EQ(pty_.Receive(block.size()), block);

  pty_.Send(block);
  EXPECT_EQ(testing::ReadOneByOne(*port_, block.size()), block);
  EXPECT_FALSE(port_->IsGone());
}

TEST_F(SerialPortPosixTest, EmptyReadWaitsAsConfiguredOrUntilTheCallersDeadline) {
  auto start = steady_clock::now();
  EXPECT_EQ(port_->ReadOne(kWaitAsConfigured).count, 0U);
  EXPECT_LT(MsSince(start), 200);

  // The caller's own deadline: the read sleeps until then instead of
  // handing back an empty read every millisecond.
  start = steady_clock::now();
  EXPECT_EQ(port_->ReadOne(150).count, 0U);
  const long long waited = MsSince(start);
  EXPECT_GE(waited, 145);
  EXPECT_LT(waited, 700);
  EXPECT_FALSE(port_->IsGone());
}

TEST_F(SerialPortPosixTest, SearchSetReadReturnsOnceAByteArrives) {
  ASSERT_TRUE(port_->SetTimeouts(kSearchTimeouts));
  const auto start = steady_clock::now();
  std::thread device([this] {
    std::this_thread::sleep_for(milliseconds(100));
    const uint8_t hello = 0x55;
    (void)!write(pty_.Master(), &hello, 1);
  });
  const ReadResult got = port_->ReadOne(kWaitAsConfigured);
  const long long waited = MsSince(start);
  device.join();
  ASSERT_EQ(got.count, 1U);
  EXPECT_EQ(got.byte, 0x55);
  EXPECT_GE(waited, 90);
  EXPECT_LT(waited, 900);
}

TEST_F(SerialPortPosixTest, WriteToAFullPortReturnsWithinTheWriteTimeout) {
  // Nobody reads the master, so the pty fills up and stays full.
  const std::vector<uint8_t> flood(1 << 20, 0x5A);
  auto start = steady_clock::now();
  WriteResult wrote = port_->Write(flood);
  long long took = MsSince(start);
  EXPECT_TRUE(wrote.ok);
  EXPECT_GT(wrote.written, 0U);
  EXPECT_LT(wrote.written, flood.size());
  EXPECT_GE(took, 490);
  EXPECT_LT(took, 1500);

  start = steady_clock::now();
  wrote = port_->Write(std::vector<uint8_t>{0xAA});
  took = MsSince(start);
  EXPECT_EQ(wrote.written, 0U);
  EXPECT_GE(took, 490);
  EXPECT_LT(took, 1500);
  EXPECT_FALSE(port_->IsGone());
}

TEST_F(SerialPortPosixTest, HangUpSeenByAReadMakesEveryLaterCallReturnAtOnce) {
  ASSERT_TRUE(port_->SetTimeouts(kSearchTimeouts));
  pty_.CloseMaster();
  auto start = steady_clock::now();
  EXPECT_EQ(port_->ReadOne(5000).count, 0U);
  EXPECT_LT(MsSince(start), 500);
  EXPECT_TRUE(port_->IsGone());
  EXPECT_NE(port_->LastErrorCode(), 0U);

  start = steady_clock::now();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(port_->ReadOne(kWaitAsConfigured).count, 0U);
  const WriteResult wrote = port_->Write(std::vector<uint8_t>{0xAA});
  EXPECT_FALSE(wrote.ok);
  EXPECT_EQ(wrote.written, 0U);
  EXPECT_LT(MsSince(start), 500);
  EXPECT_TRUE(port_->IsGone());
}

TEST_F(SerialPortPosixTest, HangUpSeenByAWriteMarksThePortGone) {
  pty_.CloseMaster();
  const auto start = steady_clock::now();
  const WriteResult wrote = port_->Write(std::vector<uint8_t>{0xAA});
  EXPECT_FALSE(wrote.ok);
  EXPECT_LT(MsSince(start), 400);
  EXPECT_TRUE(port_->IsGone());
  EXPECT_EQ(port_->ReadOne(5000).count, 0U);
  EXPECT_LT(MsSince(start), 400);
}

TEST(SerialOpenPosixTest, SecondOpenOfTheSamePortIsBusy) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  const auto check = [&pty]() -> std::string {
    PosixSerialOpener opener;
    const OpenResult first = opener.Open(pty.Path());
    if (!first.port) return "first open failed: " + std::to_string(first.systemError);
    const OpenResult second = opener.Open(pty.Path());
    if (second.port || second.error != OpenError::Busy) {
      return "second open not refused as busy: " + std::to_string(second.systemError);
    }
    return {};
  };
  EXPECT_EQ(check(), "") << "as the test's own user";
  HandOver(pty);
  EXPECT_EQ(AsNormalUser(check), "") << "without privileges";
}

TEST(SerialOpenPosixTest, CloseAndReopenWorksWhileAnotherDescriptorHoldsThePort) {
  PtyPair pty;  // holds the slave open, as a simulator does
  ASSERT_TRUE(pty.Ok());
  HandOver(pty);
  const std::string complaint = AsNormalUser([&pty]() -> std::string {
    PosixSerialOpener opener;
    for (int round = 0; round < 3; ++round) {
      OpenResult opened = opener.Open(pty.Path());
      if (!opened.port) return "open " + std::to_string(round) + " failed: " + std::to_string(opened.systemError);
      if (!opened.port->ConfigureLine(115200)) return "configure failed";
    }
    return {};
  });
  EXPECT_EQ(complaint, "");
}

TEST(SerialOpenPosixTest, OpenFailuresAreClassified) {
  PosixSerialOpener opener;
  const OpenResult missing = opener.Open("/dev/zr90-no-such-port");
  EXPECT_FALSE(missing.port);
  EXPECT_EQ(missing.error, OpenError::NotFound);
  EXPECT_EQ(missing.systemError, static_cast<uint32_t>(ENOENT));

  // A device node that exists but only its owner may open.
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  ASSERT_EQ(fchmod(pty.Slave(), 0), 0);
  EXPECT_EQ(AsNormalUser([&pty]() -> std::string {
              PosixSerialOpener childOpener;
              const OpenResult denied = childOpener.Open(pty.Path());
              if (denied.port || denied.error != OpenError::PermissionDenied) return "not denied";
              return {};
            }),
            "");
}

// Things that open like a port but are not one are named for what they are;
// a pipe, /dev/null and a regular file open, a folder does not.
TEST(SerialOpenPosixTest, WhatIsNotASerialPortIsNamedSo) {
  char folder[] = "/tmp/zr90-not-a-port-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/file";
  const int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  PosixSerialOpener opener;
  for (const std::string& path : {std::string(folder), file, std::string("/dev/null")}) {
    const OpenResult opened = opener.Open(path);
    EXPECT_FALSE(opened.port) << path;
    EXPECT_EQ(opened.error, OpenError::NotSerial) << path;
  }
  unlink(file.c_str());
  rmdir(folder);
}

// Joining a group helps only when that group may both read and write the
// node: a root-only node must not send the user to join the group 'root'.
TEST(SerialOpenPosixTest, AGroupIsOfferedOnlyWhenItMayReadAndWriteTheNode) {
  const struct {
    mode_t mode;
    bool groupOffered;
  } cases[] = {
      {0660, true}, {0666, true}, {0670, true},  {0600, false},
      {0640, false}, {0620, false}, {0606, false}, {0000, false},
  };
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  struct stat node {};
  ASSERT_EQ(fstat(pty.Slave(), &node), 0);
  const group* owner = getgrgid(node.st_gid);
  ASSERT_NE(owner, nullptr);
  const std::string groupName = owner->gr_name;
  PosixSerialOpener opener;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(GroupMayReadAndWrite(S_IFCHR | c.mode), c.groupOffered);
    ASSERT_EQ(fchmod(pty.Slave(), c.mode), 0);
    EXPECT_EQ(opener.GroupToJoin(pty.Path()), c.groupOffered ? groupName : "");
  }
  EXPECT_EQ(opener.GroupToJoin("/dev/zr90-no-such-port"), "");
}

}  // namespace
}  // namespace zr90
