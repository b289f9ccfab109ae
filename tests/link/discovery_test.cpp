// The port search against simulated ports on the virtual clock: the order in
// which listed ports are tried, the budget of five seconds per listed port on
// the local clock, ports that answer wrongly, stay silent, are denied or
// appear late, stale bytes in a reopened port, the failure screen in both
// languages, the line naming each port that could not be used and why or
// where no ZR90 answered, and the failure to set the link time-outs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/port_list.h"
#include "handshake/identity.h"
#include "link/discovery.h"
#include "link/protocol_bytes.h"
#include "link/unusable_ports.h"
#include "tests/rig/test_rig.h"
#include "tests/rig/run_fixture.h"
#include "ui/big5_literal.h"

namespace zr90 {
namespace {

using sim::LinkDirection;
using sim::SimLink;
using sim::PortKind;
using sim::TestRig;
using sim::TestRigOptions;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kSecondUs = 1'000'000;

struct SearchResult {
  bool found = false;
  uint64_t endUs = 0;
  std::string console;
  std::string log;
};

SearchResult Search(TestRig& rig) {
  testing::StartRunUpTo(rig, testing::RunStage::Prepared, 300 * kSecondUs);
  SearchResult result;
  result.found = FindDevicePort(rig.state);
  result.endUs = rig.clock.NowUs();
  result.console = rig.console.Output();
  result.log = rig.LogText();
  return result;
}

TestRigOptions NoDevicePort(sim::WallTime start = {}) {
  TestRigOptions options;
  options.devicePort = false;
  options.startWall = start;
  return options;
}

TestRigOptions ChineseNoDevicePort() {
  TestRigOptions options = NoDevicePort();
  options.images.languageByte = 2;
  return options;
}

std::string Dots(size_t tries) {
  std::string dots;
  for (size_t i = 0; i < tries; ++i) dots += "..";
  return dots;
}

const std::string kFrame = "\n" + std::string(56, '=') + "\n";

const std::string kEnglishScreen = kFrame +
                                   "No search to ZR90!! Follow the steps below to reconnect\n\n"
                                   "\t1.Make sure the USB cable is connected\n"
                                   "\t2.Reboot the ZR90\n"
                                   "\t3.wait to 30seconds\n"
                                   "\t4.Reboot the ZR90's Updata Softwave to reSearch ZR90\n" +
                                   kFrame;

template <Utf8Text S>
std::string Big5() {
  return std::string(kBig5<S>.view());
}

const std::string kChineseScreen = kFrame + Big5<u8"搜尋ZR90失敗!請依下列步驟重新連線:">() + "\n\n" +
                                   "\t" + Big5<u8"1.請確定USB線是否有連接">() + "\n" +
                                   "\t" + Big5<u8"2.請將ZR90重新開機">() + "\n" +
                                   "\t" + Big5<u8"3.等待30秒">() + "\n" +
                                   "\t" + Big5<u8"4.關閉ZR90升級軟體,並重新執行ZR90升級軟體">() + "\n" +
                                   kFrame;

struct ListedSpec {
  const char* name;
  const char* path;
  std::optional<PortKind> kind;  // nullopt: the rig's device
};

struct OrderCase {
  const char* title;
  std::vector<ListedSpec> listed;  // in the system's order
  std::vector<std::string> attempts;
  size_t tries;
};

TEST(PortSearch, TriesTheListFromItsLastEntryAndTakesTheAnsweringPort) {
  const OrderCase cases[] = {
      {"two ports: the second is tried first, COM10 under its prefixed path",
       {{"COM3", "COM3", std::nullopt}, {"COM10", "\\\\.\\COM10", PortKind::Silent}},
       {"\\\\.\\COM10", "\\\\.\\COM10", "COM3", "COM3"},
       2},
      {"the device listed last is taken at once; earlier entries are never opened",
       {{"COM1", "COM1", PortKind::Silent}, {"COM2", "COM2", PortKind::Absent}, {"COM7", "COM7", std::nullopt}},
       {"COM7", "COM7"},
       1},
      {"absent, busy and denied ports are skipped after one failed open",
       {{"COM4", "COM4", std::nullopt},
        {"COM5", "COM5", PortKind::Busy},
        {"COM6", "COM6", PortKind::PermissionDenied},
        {"COM8", "COM8", PortKind::Absent}},
       {"COM8", "COM6", "COM5", "COM4", "COM4"},
       4},
  };
  for (const OrderCase& c : cases) {
    TestRig rig(NoDevicePort());
    for (const ListedSpec& port : c.listed) {
      if (!port.kind) {
        rig.opener.AddDevicePort(port.name, port.path, rig.device);
      } else if (*port.kind == PortKind::Silent) {
        rig.opener.AddSilentPort(port.name, port.path);
      } else {
        rig.opener.AddPort(port.name, port.path, *port.kind);
      }
    }
    const SearchResult result = Search(rig);
    ASSERT_TRUE(result.found) << c.title << "\n" << result.console;
    EXPECT_EQ(rig.opener.OpenAttempts(), c.attempts) << c.title;
    // One ".." per port tried, all on the search line, and no time-out
    // message of the probe (errors are quiet while searching).
    EXPECT_EQ(result.console, "Search ZR90.\n" + Dots(c.tries)) << c.title;
    EXPECT_EQ(result.log, result.console) << c.title;
    EXPECT_FALSE(rig.state.link.quietErrors) << c.title;
    // A silent port costs about the one-second probe read, not more.
    EXPECT_LT(result.endUs, 1'100'000u) << c.title;

    const std::string& devicePath = c.attempts.back();
    sim::SimLink* device = rig.opener.Link(devicePath);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->IsOpen()) << c.title;
    EXPECT_EQ(device->BytesSent(LinkDirection::ToDevice), Bytes{BYTE_OK}) << c.title;
    EXPECT_EQ(device->BytesSent(LinkDirection::ToTool), (Bytes{0x55, 0xAA, 0x99})) << c.title;
    const auto* port = dynamic_cast<const sim::SimPort*>(rig.state.link.portHandle.get());
    ASSERT_NE(port, nullptr) << c.title;
    EXPECT_EQ(port->BaudRate(), 115200u) << c.title;
    EXPECT_EQ(port->Timeouts().readIntervalTimeout, kLinkTimeouts.readIntervalTimeout) << c.title;
    EXPECT_EQ(port->Timeouts().readTotalTimeoutConstant, kLinkTimeouts.readTotalTimeoutConstant) << c.title;
    EXPECT_EQ(port->Timeouts().writeTotalTimeoutConstant, kLinkTimeouts.writeTotalTimeoutConstant) << c.title;
    for (const ListedSpec& other : c.listed) {
      if (other.path == devicePath) continue;
      if (sim::SimLink* link = rig.opener.Link(other.path)) {
        EXPECT_FALSE(link->IsOpen()) << other.path;
      }
    }
  }
}

// --port: the paths are tried in the order given, the first one first.
TEST(PortSearch, GivenPathsAreTriedInTheOrderGiven) {
  TestRig rig(NoDevicePort());
  FixedPortLister given({"/dev/ttyACM2", "/dev/ttyUSB1", "/dev/ttyUSB0"});
  rig.state.platform.ports = &given;
  rig.opener.AddPort("ttyACM2", "/dev/ttyACM2", PortKind::Absent);
  rig.opener.AddSilentPort("ttyUSB1", "/dev/ttyUSB1");
  rig.opener.AddDevicePort("ttyUSB0", "/dev/ttyUSB0", rig.device);
  const SearchResult result = Search(rig);
  ASSERT_TRUE(result.found) << result.console;
  EXPECT_EQ(rig.opener.OpenAttempts(),
            (std::vector<std::string>{"/dev/ttyACM2", "/dev/ttyUSB1", "/dev/ttyUSB1", "/dev/ttyUSB0", "/dev/ttyUSB0"}));
  EXPECT_EQ(rig.state.link.devicePortPath, "/dev/ttyUSB0");
  EXPECT_EQ(result.console, "Search ZR90.\n" + Dots(3));
}

TEST(PortSearch, WrongHelloReplyIsSkipped) {
  sim::DeviceConfig wrongConfig;
  wrongConfig.faults.helloReply = Bytes{0x55, 0xAA, 0x98};
  sim::Zr90Device wrongDevice(wrongConfig);
  TestRig rig;  // the device on COM3
  sim::SimLink& wrong = rig.opener.AddDevicePort("COM4", "COM4", wrongDevice);

  const SearchResult result = Search(rig);
  ASSERT_TRUE(result.found) << result.console;
  EXPECT_EQ(rig.opener.OpenAttempts(), (std::vector<std::string>{"COM4", "COM4", "COM3", "COM3"}));
  EXPECT_EQ(wrong.BytesSent(LinkDirection::ToTool), (Bytes{0x55, 0xAA, 0x98}));
  EXPECT_FALSE(wrong.IsOpen());
  EXPECT_TRUE(rig.deviceLink->IsOpen());
  EXPECT_EQ(result.console, "Search ZR90.\n....");
}

struct BudgetCase {
  const char* title;
  uint64_t deviceLatencyUs;
  bool accepted;
  int foundMinute, foundSecond;
};

// One port listed at any time, so the budget stays 5 s. A silent port costs
// about 1.002 s per pass; at 5.005 s it leaves the list and the device takes
// its place, so the pass that ends at 5.010 s (11:00:03, elapsed 5) does not
// end the search and the next pass finds the device.
TEST(PortSearch, BudgetCountsLocalSecondsAcrossTheHourWithStrictComparisons) {
  const BudgetCase cases[] = {
      {"found at 11:00:03 after a start at 10:59:58: elapsed 5 equals the budget", 50, true, 0, 3},
      {"found in the pass that ends at 11:00:04: past the budget", 995'000, false, 0, 4},
  };
  for (const BudgetCase& c : cases) {
    TestRigOptions options = NoDevicePort({10, 59, 58});
    options.device.latencyUs = c.deviceLatencyUs;
    TestRig rig(options);
    rig.opener.AddSilentPort("COM1", "COM1");
    rig.opener.RemovePortAt("COM1", 5'005'000);
    sim::SimLink& device = rig.opener.AddDevicePort("COM2", "COM2", rig.device, 5'005'000);

    const SearchResult result = Search(rig);
    const LocalMinuteSecond at = rig.clock.LocalTime();
    EXPECT_EQ(at.minute, c.foundMinute) << c.title;
    EXPECT_EQ(at.second, c.foundSecond) << c.title;
    // The device answered in both cases; only the elapsed time decides.
    EXPECT_EQ(device.BytesSent(LinkDirection::ToTool), (Bytes{0x55, 0xAA, 0x99})) << c.title;
    EXPECT_EQ(result.found, c.accepted) << c.title;
    // COM1 was tried and silent before it left the list; COM2's answer came too late.
    EXPECT_EQ(result.console,
              "Search ZR90.\n" + Dots(6) +
                  (c.accepted ? "" : kEnglishScreen + "Port COM1 was tried: nothing answered on it.\n"))
        << c.title;
    if (!c.accepted) {  // the screen comes with the port still open
      EXPECT_TRUE(device.IsOpen()) << c.title;
    }
  }
}

struct SilentCase {
  size_t silentPorts;
  size_t tries;
  uint64_t endsAfterUs;  // the failure screen comes once the budget is over...
  uint64_t endsBeforeUs; // ...and within one more pass
};

TEST(PortSearch, SilentPortsDoNotStallTheSearchAndTheBudgetIsFiveSecondsPerPort) {
  const SilentCase cases[] = {
      {0, 0, 1 * kSecondUs, 1'010'000},            // budget 0: over once the clock moves on a second
      {1, 6, 6 * kSecondUs, 7 * kSecondUs},        // budget 5: passes end at 1.002 s, 2.004 s, ... 6.012 s
      {3, 18, 18 * kSecondUs, 19 * kSecondUs},     // budget 15: a pass of 3 ports takes about 3 s
  };
  for (const SilentCase& c : cases) {
    TestRig rig(NoDevicePort());
    for (size_t i = 0; i < c.silentPorts; ++i) {
      const std::string name = "COM" + std::to_string(i + 1);
      rig.opener.AddSilentPort(name, name);
    }
    const SearchResult result = Search(rig);
    EXPECT_FALSE(result.found);
    EXPECT_GE(result.endUs, c.endsAfterUs) << c.silentPorts;
    EXPECT_LT(result.endUs, c.endsBeforeUs) << c.silentPorts;
    std::string tried;  // in the order first tried: the list from its last entry
    for (size_t i = c.silentPorts; i > 0; --i) {
      tried += "Port COM" + std::to_string(i) + " was tried: nothing answered on it.\n";
    }
    EXPECT_EQ(result.console, "Search ZR90.\n" + Dots(c.tries) + kEnglishScreen + tried) << c.silentPorts;
    EXPECT_EQ(result.log, result.console) << c.silentPorts;
    EXPECT_FALSE(rig.clock.EnteredEndlessWait());  // the run, not the search, ends it
  }
}

TEST(PortSearch, DevicePluggedInDuringTheSearchIsFoundInALaterPassWithTheBudgetOfTheNewList) {
  // COM1 from the start (budget 5), COM2 from 3.5 s (budget 10), the device
  // from 8.5 s (budget 15). Had the budget stayed at 5 s, the search would
  // have failed at about 6 s.
  TestRig rig(NoDevicePort());
  rig.opener.AddSilentPort("COM1", "COM1");
  rig.opener.AddSilentPort("COM2", "COM2", 3'500'000);
  sim::SimLink& device = rig.opener.AddDevicePort("COM9", "COM9", rig.device, 8'500'000);

  const SearchResult result = Search(rig);
  ASSERT_TRUE(result.found) << result.console;
  EXPECT_GT(result.endUs, 10 * kSecondUs);
  EXPECT_LT(result.endUs, 11 * kSecondUs);
  EXPECT_TRUE(device.IsOpen());
  const std::vector<std::string>& attempts = rig.opener.OpenAttempts();
  ASSERT_GE(attempts.size(), 2u);
  EXPECT_EQ(attempts[attempts.size() - 1], "COM9");
  EXPECT_EQ(attempts[attempts.size() - 2], "COM9");
  // Passes: COM1 four times, then COM2 and COM1 three times, then COM9.
  EXPECT_EQ(result.console, "Search ZR90.\n" + Dots(4 + 6 + 1));
}

TEST(PortSearch, StaleBytesOfAnEarlierSessionAreNotTakenForTheReply) {
  // An earlier probe's answer is still waiting in the port when the search
  // opens it. Taken as the reply, it would leave the fresh answer pending and
  // spoil the echo check that follows.
  TestRigOptions options;
  options.device.idleResetUs = 2 * kSecondUs;  // the device gives up on the old session
  TestRig rig(options);
  {
    OpenResult earlier = rig.opener.Open("COM3");
    ASSERT_TRUE(earlier.port);
    const Bytes probe{BYTE_OK};
    ASSERT_TRUE(earlier.port->Write(probe).ok);
  }
  rig.clock.Advance(3 * kSecondUs);

  const SearchResult result = Search(rig);
  ASSERT_TRUE(result.found);
  EXPECT_EQ(rig.state.link.portHandle->ReadOne(10).count, 0u);  // nothing left over
  EXPECT_TRUE(EchoCheck(rig.state));
  EXPECT_EQ(rig.device.Session().echoReceived, rig.device.Config().echoCheckBytes);
  EXPECT_EQ(rig.console.Output(), "Search ZR90.\n..");
}

TEST(PortSearch, FailureScreenIsByteExactInBothLanguages) {
  for (const bool chinese : {false, true}) {
    TestRig rig(chinese ? ChineseNoDevicePort() : NoDevicePort());
    rig.opener.AddSilentPort("COM1", "COM1");
    const SearchResult result = Search(rig);
    const std::string banner = chinese ? Big5<u8"搜尋ZR90">() : std::string("Search ZR90");
    const std::string silent = chinese ? Big5<u8"已嘗試連接埠">() + "COM1" + Big5<u8": 沒有任何回應.">() + "\n"
                                       : std::string("Port COM1 was tried: nothing answered on it.\n");
    EXPECT_EQ(result.console, banner + ".\n" + Dots(6) + (chinese ? kChineseScreen : kEnglishScreen) + silent)
        << chinese;
    EXPECT_EQ(result.log, result.console) << chinese;
  }
  // The Big5 bytes themselves, independent of the conversion table.
  EXPECT_EQ(Big5<u8"搜尋">(), "\xB7\x6A\xB4\x4D");
}

// How one listed port fails, for the table below.
struct UnusableSpec {
  PortKind kind;                          // Silent: the port opens
  const char* groupToJoin = nullptr;      // set for a denied node
  bool failsLineSettings = false;
};

struct ReasonCase {
  const char* title;
  UnusableSpec port;
  bool chinese;
  std::string line;  // empty: the screen is the last thing printed
};

SearchResult SearchOneFailingPort(const ReasonCase& c, const std::string& path) {
  TestRig rig(c.chinese ? ChineseNoDevicePort() : NoDevicePort());
  if (c.port.kind == PortKind::Silent) {
    SimLink& link = rig.opener.AddSilentPort("ttyACM0", path);
    link.failConfigureLine = c.port.failsLineSettings;
  } else {
    rig.opener.AddPort("ttyACM0", path, c.port.kind);
  }
  if (c.port.groupToJoin != nullptr) rig.opener.SetGroupToJoin(path, c.port.groupToJoin);
  SearchResult result = Search(rig);
  result.console = result.console.substr(result.console.find(c.chinese ? kChineseScreen : kEnglishScreen));
  return result;
}

TEST(PortSearch, EachPortThatCouldNotBeUsedIsNamedWithItsReasonAfterTheScreen) {
  const std::string port = "/dev/ttyACM0";
  const ReasonCase cases[] = {
      {"missing, English", {PortKind::Absent}, false, "Port /dev/ttyACM0 could not be used: it does not exist.\n"},
      {"missing, Chinese", {PortKind::Absent}, true,
       Big5<u8"無法使用連接埠">() + port + Big5<u8": 此連接埠不存在.">() + "\n"},
      {"not a serial port, English", {PortKind::NotSerial}, false,
       "Port /dev/ttyACM0 could not be used: it is not a serial port.\n"},
      {"not a serial port, Chinese", {PortKind::NotSerial}, true,
       Big5<u8"無法使用連接埠">() + port + Big5<u8": 這不是序列埠.">() + "\n"},
      {"denied, its group may read and write it: join that group", {PortKind::PermissionDenied, "dialout"}, false,
       "Port /dev/ttyACM0 could not be opened: permission denied. Add this user to the group 'dialout' "
       "(sudo usermod -aG dialout $USER), then log in again.\n"},
      {"denied, Chinese", {PortKind::PermissionDenied, "uucp"}, true,
       Big5<u8"無法開啟連接埠">() + port + Big5<u8": 權限不足. 請將此使用者加入群組">() +
           "'uucp' (sudo usermod -aG uucp $USER)" + Big5<u8", 然後重新登入.">() + "\n"},
      {"denied, no group may read and write it (a root-only node): ask the administrator",
       {PortKind::PermissionDenied, ""}, false,
       "Port /dev/ttyACM0 could not be opened: permission denied. Ask the administrator for read and write "
       "access to it.\n"},
      {"denied, no group, Chinese", {PortKind::PermissionDenied, ""}, true,
       Big5<u8"無法開啟連接埠">() + port + Big5<u8": 權限不足. 請向系統管理員要求此連接埠的讀寫權限.">() + "\n"},
      {"in use, English", {PortKind::Busy}, false,
       "Port /dev/ttyACM0 is in use: another program holds it. Close that program, then start the upgrade "
       "again.\n"},
      {"in use, Chinese", {PortKind::Busy}, true,
       Big5<u8"連接埠">() + port + Big5<u8"正被其他程式使用中. 請關閉該程式, 然後重新執行升級軟體.">() + "\n"},
      {"opens, but refuses its line settings", {PortKind::Silent, nullptr, true}, false,
       "Port /dev/ttyACM0 could not be used: its line settings could not be set (system error 87).\n"},
      {"refuses its line settings, Chinese", {PortKind::Silent, nullptr, true}, true,
       Big5<u8"無法使用連接埠">() + port + Big5<u8": 無法設定其通訊參數 (系統錯誤 ">() + "87).\n"},
      {"an open error with no advice: its code", {PortKind::Broken}, false,
       "Port /dev/ttyACM0 could not be opened (system error 31).\n"},
      {"opens, but nothing answers (nothing behind it, or another program reads it without a lock)",
       {PortKind::Silent}, false, "Port /dev/ttyACM0 was tried: nothing answered on it.\n"},
      {"nothing answers, Chinese", {PortKind::Silent}, true,
       Big5<u8"已嘗試連接埠">() + port + Big5<u8": 沒有任何回應.">() + "\n"},
  };
  for (const ReasonCase& c : cases) {
    const SearchResult result = SearchOneFailingPort(c, port);
    ASSERT_FALSE(result.found) << c.title;
    EXPECT_EQ(result.console, (c.chinese ? kChineseScreen : kEnglishScreen) + c.line) << c.title;
    EXPECT_TRUE(result.log.ends_with(result.console)) << c.title;
  }
}

TEST(PortSearch, PortsThatFailAtOnceWaitOneProbeBetweenPassesInsteadOfSpinning) {
  for (const PortKind kind : {PortKind::Absent, PortKind::NotSerial, PortKind::PermissionDenied, PortKind::Busy}) {
    TestRig rig(NoDevicePort());
    rig.opener.AddPort("ttyACM0", "/dev/ttyACM0", kind);
    rig.opener.AddPort("ttyACM1", "/dev/ttyACM1", kind);
    const SearchResult result = Search(rig);
    ASSERT_FALSE(result.found);
    // A budget of 10 s: about one pass a second, each trying both ports.
    const size_t attempts = rig.opener.OpenAttempts().size();
    EXPECT_GE(attempts, 20u) << static_cast<int>(kind);
    EXPECT_LE(attempts, 24u) << static_cast<int>(kind);
    EXPECT_EQ(result.console.substr(0, result.console.find(kFrame)), "Search ZR90.\n" + Dots(attempts));
    EXPECT_LE(result.endUs, 13 * kSecondUs);
  }
}

TEST(PortSearch, EveryTriedPortHasItsOwnLineTheUnusableFirstInTheOrderTheyFirstFailed) {
  sim::DeviceConfig otherConfig;
  otherConfig.faults.helloReply = Bytes{0x55, 0xAA, 0x98};
  sim::Zr90Device other(otherConfig);
  TestRig rig(NoDevicePort());
  rig.opener.AddPort("ttyACM0", "/dev/ttyACM0", PortKind::Busy);
  rig.opener.AddSilentPort("ttyACM1", "/dev/ttyACM1");
  rig.opener.AddPort("ttyACM2", "/dev/ttyACM2", PortKind::Absent);
  rig.opener.AddDevicePort("ttyACM3", "/dev/ttyACM3", other);
  const SearchResult result = Search(rig);
  EXPECT_TRUE(result.console.ends_with(kEnglishScreen +
                                       "Port /dev/ttyACM2 could not be used: it does not exist.\n"
                                       "Port /dev/ttyACM0 is in use: another program holds it. Close that "
                                       "program, then start the upgrade again.\n"
                                       "Port /dev/ttyACM3 was tried: it answered, but not as a ZR90.\n"
                                       "Port /dev/ttyACM1 was tried: nothing answered on it.\n"))
      << result.console;
}

TEST(PortSearch, APortIsNamedForWhatItDidLast) {
  // Silent in the first passes, then gone (the list is the one given, so it
  // is still tried): only the failed open is named.
  TestRig rig(NoDevicePort());
  FixedPortLister given({"/dev/ttyUSB0"});
  rig.state.platform.ports = &given;
  rig.opener.AddSilentPort("ttyUSB0", "/dev/ttyUSB0");
  rig.opener.RemovePortAt("/dev/ttyUSB0", 3 * kSecondUs);
  const SearchResult result = Search(rig);
  ASSERT_FALSE(result.found);
  EXPECT_TRUE(result.console.ends_with(kEnglishScreen + "Port /dev/ttyUSB0 could not be used: it does not exist.\n"))
      << result.console;
}

TEST(PortSearch, APortThatOpensInALaterPassIsNamedOnlyForItsSilence) {
  // A path given on the command line that appears while the search runs:
  // missing at first, then a port that opens but whose device is silent.
  TestRig rig(NoDevicePort());
  FixedPortLister given({"/dev/ttyUSB0"});
  rig.state.platform.ports = &given;
  rig.opener.AddSilentPort("ttyUSB0", "/dev/ttyUSB0", 2 * kSecondUs);
  const SearchResult result = Search(rig);
  ASSERT_FALSE(result.found);
  EXPECT_EQ(rig.opener.OpenAttempts().front(), "/dev/ttyUSB0");
  EXPECT_TRUE(result.console.ends_with(kEnglishScreen + "Port /dev/ttyUSB0 was tried: nothing answered on it.\n"))
      << result.console;
}

TEST(PortSearch, ControlCharactersInAPrintedPortNameAreEscaped) {
  TestRig rig(NoDevicePort());
  FixedPortLister given({std::string("/dev/tty\x1b[2J\rfake\nline\x7f")});
  rig.state.platform.ports = &given;
  const SearchResult result = Search(rig);
  EXPECT_TRUE(result.console.ends_with(
      kEnglishScreen + "Port /dev/tty\\x1B[2J\\x0Dfake\\x0Aline\\x7F could not be used: it does not exist.\n"))
      << result.console;
}

TEST(PortSearch, AVeryLongPortNameIsCutSoItsLineStillEnds) {
  const std::string longPath = "/dev/" + std::string(600, 'p');
  const std::string shown = PrintableName(longPath);
  EXPECT_EQ(shown, longPath.substr(0, kShownPathLimit) + "...");
  TestRig rig(NoDevicePort());
  FixedPortLister given({longPath});
  rig.state.platform.ports = &given;
  const SearchResult result = Search(rig);
  EXPECT_TRUE(result.console.ends_with(kEnglishScreen + "Port " + shown + " could not be used: it does not exist.\n"))
      << result.console;
}

TEST(PortSearch, LinkTimeoutsThatCannotBeSetArePrintedTwiceAndFailTheSearch) {
  // The second, console-only line reads the system's error code again.
  const struct {
    const char* title;
    std::optional<uint32_t> codeReadAgain;
    const char* secondLine;
  } cases[] = {
      {"the code unchanged since the failure", std::nullopt, "SetCommTimeouts fail: 87\n"},
      {"printing the first line changed the code", 6, "SetCommTimeouts fail: 6\n"},
  };
  for (const auto& c : cases) {
    TestRig rig;
    rig.deviceLink->failLinkTimeouts = true;
    rig.deviceLink->configErrorCode = 87;
    rig.deviceLink->errorCodeNow = c.codeReadAgain;
    const SearchResult result = Search(rig);
    EXPECT_FALSE(result.found) << c.title;
    EXPECT_FALSE(rig.clock.EnteredEndlessWait()) << c.title;  // the run, not the search, ends it
    EXPECT_EQ(result.console, std::string("Search ZR90.\n..SetCommTimeouts fail: 87\n") + c.secondLine) << c.title;
    EXPECT_EQ(result.log, "Search ZR90.\n..SetCommTimeouts fail: 87\n") << c.title;  // the second copy is console-only
  }
}

}  // namespace
}  // namespace zr90
