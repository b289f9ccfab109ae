// After the search: the echo check and its status byte, the identity reply
// decoded from the wire, and the version report with the Y/N question, byte
// for byte in both languages, against the simulated device.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "upgrade/settings.h"
#include "upgrade/version_report.h"
#include "handshake/identity.h"
#include "link/discovery.h"
#include "link/protocol_bytes.h"
#include "tests/rig/test_rig.h"
#include "tests/rig/run_fixture.h"
#include "ui/big5_literal.h"

namespace zr90 {
namespace {

using sim::LinkDirection;
using sim::LinkFault;
using sim::LinkFaultKind;
using sim::TestRig;
using sim::TestRigOptions;
using Bytes = std::vector<uint8_t>;

// Bytes the device sends before each exchange, counted from the probe on.
constexpr uint64_t kEchoStatusIndex = 3 + 4;      // hello, four echo bytes
// Index of the first identity byte among the bytes the device sends: 3 hello + 4 echoes + 1 status
// = 8. The default 14-byte reply therefore ends the device's output at 22 bytes.
constexpr size_t kIdentityFirstIndex = 3 + 4 + 1;
// Tool bytes before the update decision: 1 + 1 + 4 = 6. The decision is tool byte index 6, so a
// finished key loop leaves exactly 7 bytes sent to the device.
constexpr size_t kDecisionIndexToDevice = 1 + 1 + 4;  // probe, echo start, four echoes

// Converts a UTF-8 literal to its Big5 bytes through kBig5, so the expected Chinese text can be
// compared byte for byte with what the console got. It returns an owning string so results can be
// joined with +.
template <Utf8Text S>
std::string Big5() {
  return std::string(kBig5<S>.view());
}

using testing::LogAfterSearch;
using testing::RunStage;
using testing::StartRunUpTo;

// One echo-check scenario. fault alters or silences device byte 7, the status. deviceRefuses makes
// the simulated device refuse on its own. refused and output are the expected result, console text
// and log text.
struct EchoCase {
  const char* title;
  std::optional<LinkFault> fault;  // on the device's status byte
  bool deviceRefuses;
  bool refused;
  std::string output;
};

// Only BYTE_REFUSE counts as a refusal, whether the device sends it or the wire swaps it in.
// BYTE_FAIL, 0x00 and a missing status all let the run go on; the missing status first prints
// ErrorCode_13.
TEST(EchoCheck, OnlyARefusalStopsTheRun) {
  const EchoCase cases[] = {
      {"BYTE_OK goes on", std::nullopt, false, false, ""},
      {"BYTE_FAIL goes on", LinkFault{LinkDirection::ToTool, kEchoStatusIndex, LinkFaultKind::Change, 0xEE}, false,
       false, ""},
      {"0x00 goes on", LinkFault{LinkDirection::ToTool, kEchoStatusIndex, LinkFaultKind::Change, 0x00}, false, false,
       ""},
      {"no status at all goes on after the time-out",
       LinkFault{LinkDirection::ToTool, kEchoStatusIndex, LinkFaultKind::SilentFrom, std::nullopt}, false, false,
       "ErrorCode_13\n"},
      {"BYTE_REFUSE from the device", std::nullopt, true, true, "ErrorCode_1\n"},
      {"BYTE_REFUSE in place of BYTE_OK",
       LinkFault{LinkDirection::ToTool, kEchoStatusIndex, LinkFaultKind::Change, BYTE_REFUSE}, false, true,
       "ErrorCode_1\n"},
  };
  // Each case builds a fresh rig, so faults, transcript, console and clock start clean.
  for (const EchoCase& c : cases) {
    TestRigOptions options;
    options.device.faults.refuseEchoCheck = c.deviceRefuses;
    TestRig rig(options);
    // The fault is queued before the run starts, so it is in place when the status byte at index 7
    // is sent.
    if (c.fault) rig.deviceLink->faults.push_back(*c.fault);
    StartRunUpTo(rig, RunStage::DeviceFound);

    // A refusal is detected as sim::EndlessWait escaping EchoCheck, not as a return value. Any
    // other exception still fails the test.
    bool refused = false;
    try {
      EchoCheck(rig.state);
    } catch (const sim::EndlessWait&) {
      refused = true;
    }
    EXPECT_EQ(refused, c.refused) << c.title;
    // Console and log must agree here: neither the refusal text nor the time-out text is
    // console-only.
    EXPECT_EQ(rig.console.Output(), c.output) << c.title;
    EXPECT_EQ(LogAfterSearch(rig), c.output) << c.title;

    // BYTE_OK, then the four bytes back unchanged, in order.
    const Bytes toDevice = rig.deviceLink->BytesSent(LinkDirection::ToDevice);
    // The tool's bytes are the same in every case, refusal included: BYTE_OK twice, then the four
    // echoed bytes. After the status nothing more is sent.
    EXPECT_EQ(toDevice, (Bytes{BYTE_OK, BYTE_OK, 0x3A, 0xC5, 0x5C, 0xA3})) << c.title;
    // The status is read only after a wait of more than a second.
    const auto& transcript = rig.deviceLink->Transcript();
    // Walks the transcript in time order. lastEchoUs keeps the time of the latest tool-to-device
    // byte, while fromDevice counts device bytes.
    uint64_t lastEchoUs = 0;
    std::optional<uint64_t> statusReadUs;
    size_t fromDevice = 0;
    for (const sim::TranscriptEntry& e : transcript) {
      if (e.direction == LinkDirection::ToDevice) lastEchoUs = e.atUs;
      // The post-increment compares before counting, so this matches the eighth device byte (index
      // 7), the status.
      if (e.direction == LinkDirection::ToTool && fromDevice++ == kEchoStatusIndex) statusReadUs = e.atUs;
    }
    // In the SilentFrom case no status was ever read, so the timing check is skipped.
    if (statusReadUs) {
      // The gap is strictly over 1,000,000 µs of virtual time. For example, an echo at 2.0 s and a
      // status at 3.1 s passes; a status at exactly 3.0 s fails.
      EXPECT_GT(*statusReadUs - lastEchoUs, 1'000'000u) << c.title;
    }
  }
}

// What the simulated device reports, plus the protocol generation the tool should derive from its
// BootLoader version.
struct IdentityCase {
  const char* title;
  sim::Version software;
  uint32_t serial;
  std::array<uint8_t, 2> spare;
  sim::Version bootLoader;
  uint8_t generation;
};

// Decoded fields must come back exactly, including 24-bit majors and serials with the top bit set.
// The generation follows GenerationForBootLoader, where the minor counts in tenths: 1.2 gives 1,
// 1.3 gives 2, 1.10 counts as 2.0, and 0.12 counts as 1.2.
TEST(DeviceIdentity, DecodedFromTheMaskedReply) {
  const IdentityCase cases[] = {
      {"the simulated device's defaults", {3, 3}, 0x0012ABCD, {0, 0}, {1, 2}, 1},
      {"no software, serial with the top bit set", {0xFFFFFF, 0xFF}, 0xFEDCBA98, {0x12, 0x34}, {1, 3}, 2},
      {"24-bit majors, serial 2^31", {0x123456, 0x78}, 0x80000000, {0xFF, 0xFF}, {0xABCDEF, 0}, 2},
      {"BootLoader 1.10 counts as 2.0", {3, 3}, 1, {0, 0}, {1, 10}, 2},
      {"BootLoader 0.12 counts as 1.2", {3, 3}, 0xFFFFFFFF, {0, 0}, {0, 12}, 1},
  };
  for (const IdentityCase& c : cases) {
    TestRigOptions options;
    options.device.software = c.software;
    options.device.serialNumber = c.serial;
    options.device.spare = c.spare;
    options.device.bootLoader = c.bootLoader;
    TestRig rig(options);
    StartRunUpTo(rig, RunStage::DeviceFound);
    // Results are not checked here; the field comparisons below expose a failed read.
    EchoCheck(rig.state);
    ReadDeviceIdentity(rig.state);

    const DeviceIdentity& id = rig.state.device.deviceIdentity;
    EXPECT_EQ(id.softwareMajor, c.software.major) << c.title;
    EXPECT_EQ(id.softwareMinor, c.software.minor) << c.title;
    EXPECT_EQ(id.serialNumber, c.serial) << c.title;
    EXPECT_EQ(id.bootLoaderMajor, c.bootLoader.major) << c.title;
    EXPECT_EQ(id.bootLoaderMinor, c.bootLoader.minor) << c.title;
    EXPECT_EQ(rig.state.device.ProtocolGeneration, c.generation) << c.title;
    // A good identity read prints nothing.
    EXPECT_EQ(rig.console.Output(), "") << c.title;
  }
}

// Checks the masked identity bytes as sent on the wire. The size assertion first proves nothing
// followed the 14 identity bytes.
TEST(DeviceIdentity, DefaultDeviceReplyOnTheWire) {
  TestRig rig;  // software 3.3, serial 0x0012ABCD, spare 00 00, BootLoader 1.2
  StartRunUpTo(rig, RunStage::DeviceFound);
  EchoCheck(rig.state);
  ReadDeviceIdentity(rig.state);
  const Bytes fromDevice = rig.deviceLink->BytesSent(LinkDirection::ToTool);
  // 8 + 14 = 22 bytes from the device in total.
  ASSERT_EQ(fromDevice.size(), kIdentityFirstIndex + 14);
  EXPECT_EQ(Bytes(fromDevice.begin() + kIdentityFirstIndex, fromDevice.end()),
            (Bytes{0x3C, 0x3C, 0x3F, 0x3F, 0xA5, 0xA5, 0xA5, 0xB7, 0x0E, 0x68, 0x69, 0x69, 0x68, 0x6B}));
}

// fault offsets a wire fault from the identity start. deviceSilentAfterTx stops the device after
// that many sent bytes. deviceGoneAfterRx unplugs it after that many received bytes. silent picks
// which timing bound applies.
struct MissingIdentityCase {
  const char* title;
  std::optional<LinkFault> fault;
  std::optional<uint64_t> deviceSilentAfterTx;
  std::optional<uint64_t> deviceGoneAfterRx;
  bool silent;  // the read runs out its limit; otherwise the port is gone
};

// A device that falls silent or is unplugged after the probe must not pass
// for one with huge versions (which read as "latest software") or switch the
// generation over one lost byte: the run ends as for a refused identity.
TEST(DeviceIdentity, AMissingByteEndsTheRunAsARefusedIdentity) {
  // Offsets by kIdentityFirstIndex, so silentFrom(6) silences device byte 14 onward.
  const auto silentFrom = [](uint64_t byte) {
    return LinkFault{LinkDirection::ToTool, kIdentityFirstIndex + byte, LinkFaultKind::SilentFrom, std::nullopt};
  };
  const auto goneFrom = [](uint64_t byte) {
    return LinkFault{LinkDirection::ToTool, kIdentityFirstIndex + byte, LinkFaultKind::GoneFrom, std::nullopt};
  };
  // 8 + 10 = 18 sent bytes leaves ten identity bytes. A goneAfterRx of 6 unplugs the device once
  // it has the probe, the echo start and four echoes, so it never sends its status.
  const MissingIdentityCase cases[] = {
      {"silent from the first byte", silentFrom(0), std::nullopt, std::nullopt, true},
      {"silent from a serial byte", silentFrom(6), std::nullopt, std::nullopt, true},
      {"only the BootLoader minor missing", silentFrom(13), std::nullopt, std::nullopt, true},
      {"device silent after ten identity bytes", std::nullopt, kIdentityFirstIndex + 10, std::nullopt, true},
      {"gone at the first byte", goneFrom(0), std::nullopt, std::nullopt, false},
      {"gone at the BootLoader minor", goneFrom(13), std::nullopt, std::nullopt, false},
      {"device gone after the echo, before its status", std::nullopt, std::nullopt, 6, false},
  };
  // Runs each case with BootLoader 1.2 and 1.3 (generation 1 and 2), so the outcome cannot depend
  // on which generation a partial reply would pick.
  for (const uint8_t bootLoaderMinor : {uint8_t{2}, uint8_t{3}}) {
    for (const MissingIdentityCase& c : cases) {
      SCOPED_TRACE(std::string(c.title) + ", BootLoader 1." + std::to_string(bootLoaderMinor));
      TestRigOptions options = testing::DeviceWith({3, 3}, {1, bootLoaderMinor});
      options.device.faults.silentAfterTx = c.deviceSilentAfterTx;
      options.device.faults.goneAfterRx = c.deviceGoneAfterRx;
      TestRig rig(options);
      if (c.fault) rig.deviceLink->faults.push_back(*c.fault);
      // Keys are queued so that a run wrongly reaching the question could read them. KeyReads must
      // still be 0 afterwards.
      rig.console.QueueKeys("yq");
      // Caps the virtual clock at one hour, within which the run is expected to end in the wait
      // reported as endlessWait.
      rig.clock.SetTimeLimitUs(3600'000'000);
      const testing::RunOutcome run = testing::RunWholeUpgrade(rig);

      ASSERT_TRUE(run.endlessWait) << run.log;
      // The read's own time-out message, then the refusal; no report, no question.
      EXPECT_TRUE(run.log.ends_with("Search ZR90.\n..ErrorCode_13\nErrorCode_2\n")) << run.log;
      EXPECT_EQ(run.console, run.log);
      EXPECT_EQ(rig.console.KeyReads(), 0);
      // Probe, identity hello and the four echoes: no decision byte.
      EXPECT_EQ(rig.deviceLink->BytesSent(LinkDirection::ToDevice).size(), 6u);
      EXPECT_TRUE(rig.deviceLink->IsOpen());  // the port is held in the wait
      // A silent device costs the read's 60 s limit; a gone one ends it at once.
      const uint64_t waitedUs = rig.clock.NowUs() - rig.deviceLink->Transcript().back().atUs;
      // A silent device costs the 60 s read limit plus under 10 ms. A gone device must end the
      // wait within 1.01 s.
      if (c.silent) {
        EXPECT_GT(waitedUs, 60'000'000u);
        EXPECT_LT(waitedUs, 60'010'000u);
      } else {
        EXPECT_LT(waitedUs, 1'010'000u);
      }
    }
  }
}

// Reads the identity as the driver does and leaves the console empty for the
// report.
void ReadyForTheReport(TestRig& rig) {
  // The order mirrors the driver: echo check, identity, engineering mode, version needs.
  // ClearOutput empties only the console, so the log comparisons still see everything after the
  // search.
  StartRunUpTo(rig, RunStage::DeviceFound);
  EchoCheck(rig.state);
  ReadDeviceIdentity(rig.state);
  rig.state.options.EngineeringMode = ReadEngineeringMode(rig.state);
  RecordVersionNeeds(rig.state);
  rig.console.ClearOutput();
}

// Frame(60) is "//", 60 '=' and "//\n", 65 characters in all.
std::string Frame(size_t equals) { return "//" + std::string(equals, '=') + "//\n"; }

const std::string kEnglishQuestion = "\nPlease press 'Y' to update or press 'N' to not update \n";
const std::string kChineseQuestion = "\n" + Big5<u8"更新軟體請按 Y , 若不更新請按 N">() + " \n";

std::string EnglishDevice(const std::string& serial, const std::string& boot, const std::string& software) {
  return " \n//==========Current ZR90 version" + std::string(30, '=') + "//\n" +
         "ZR90 S/N\t\t: ZR-" + serial + "\n" +
         "BootLoader Ver\t\t: Ver " + boot + "  \n" +
         "Softwave Ver\t\t: Ver " + software + "  \n";
}

std::string ChineseDevice(const std::string& serial, const std::string& boot, const std::string& software) {
  return " \n//==========" + Big5<u8"ZR90 目前版本">() + std::string(28, '=') + "//\n" +
         Big5<u8"ZR90 序號\t\t">() + ": ZR-" + serial + "\n" +
         Big5<u8"BootLoader版本\t\t">() + ": Ver " + boot + "  \n" +
         Big5<u8"軟體版本\t\t">() + ": Ver " + software + "  \n";
}

// carriedApp packs the carried software version as major in the high byte and minor in the low
// byte: 0x0304 prints as 3.4 and 0x030A as 3.10. report covers everything printed, including the
// "\nn\n" key echo.
struct ReportCase {
  const char* title;
  bool chinese;
  sim::Version software;
  sim::Version bootLoader;
  uint32_t serial;
  uint32_t carriedApp;
  std::string report;  // everything printed, key echo included
  uint8_t decision;
};

// Case notes: whenever a new-software list is shown, it prints both the BootLoader 1.4 line and
// the software line, except in the 3.10 case, which prints only software. A "latest software"
// report has a narrower frame and asks no question, yet BYTE_FAIL is still sent. Chinese frames
// have their own widths of 50 and 55.
TEST(VersionReport, LinesAreByteExactInBothLanguages) {
  const ReportCase cases[] = {
      {"both needed", false, {3, 3}, {1, 2}, 0x0012ABCD, 0x0304,
       EnglishDevice("0012ABCD", "1.2", "3.3") +
           " \n//==========The New software List" + std::string(29, '=') + "//\n" +
           "The new BootLoader Ver\t: Ver 1.4  \n" +
           "The new software        : Ver 3.4 \n" + Frame(60) + kEnglishQuestion + "\nn\n",
       BYTE_FAIL},
      {"only the BootLoader is newer: both new lines", false, {3, 5}, {1, 12}, 0xFEDCBA98, 0x0304,
       EnglishDevice("FEDCBA98", "1.12", "3.5") +
           " \n//==========The New software List" + std::string(29, '=') + "//\n" +
           "The new BootLoader Ver\t: Ver 1.4  \n" +
           "The new software        : Ver 3.4 \n" + Frame(60) + kEnglishQuestion + "\nn\n",
       BYTE_FAIL},
      {"only the software, carried 3.10 against 3.1", false, {3, 1}, {1, 4}, 0x80000000, 0x030A,
       EnglishDevice("80000000", "1.4", "3.1") +
           " \n//==========The New software List" + std::string(29, '=') + "//\n" +
           "The new software        : Ver 3.10 \n" + Frame(60) + kEnglishQuestion + "\nn\n",
       BYTE_FAIL},
      {"latest software", false, {3, 5}, {1, 4}, 0x0000000F, 0x0304,
       EnglishDevice("0000000F", "1.4", "3.5") + " " + Frame(54) + "ZR90 have the latest software!!  \n",
       BYTE_FAIL},
      {"both needed, Chinese", true, {3, 3}, {1, 2}, 0x0012ABCD, 0x0304,
       ChineseDevice("0012ABCD", "1.2", "3.3") +
           " \n//==========" + Big5<u8"有新版本如下">() + std::string(29, '=') + "//\n" +
           Big5<u8"最新BootLoader版本\t">() + ": Ver 1.4  \n" +
           Big5<u8"最新軟體版本\t\t">() + ": Ver 3.4 \n" + Frame(50) + kChineseQuestion + "\nn\n",
       BYTE_FAIL},
      {"latest software, Chinese", true, {3, 5}, {1, 4}, 0xFEDCBA98, 0x0304,
       ChineseDevice("FEDCBA98", "1.4", "3.5") + " " + Frame(55) + Big5<u8"目前為最新軟體版本">() + "  \n",
       BYTE_FAIL},
  };
  for (const ReportCase& c : cases) {
    TestRigOptions options;
    options.device.software = c.software;
    options.device.bootLoader = c.bootLoader;
    options.device.serialNumber = c.serial;
    options.images.appVersion = c.carriedApp;
    // languageByte 2 selects the Chinese texts, 0 the English ones.
    options.images.languageByte = c.chinese ? 2 : 0;
    TestRig rig(options);
    // The key is queued before ReadyForTheReport, ready for the question in ShowVersionsAndAsk.
    rig.console.QueueKeys("n");
    ReadyForTheReport(rig);
    ShowVersionsAndAsk(rig.state);
    EXPECT_EQ(rig.console.Output(), c.report) << c.title;
    EXPECT_EQ(LogAfterSearch(rig), c.report) << c.title;
    // The last tool byte is the decision, sent even when no question was asked.
    EXPECT_EQ(rig.deviceLink->BytesSent(LinkDirection::ToDevice).back(), c.decision) << c.title;
  }
}

struct KeyCase {
  const char* title;
  const char* keys;
  const char* echoed;  // keys echoed, one question before each
  uint8_t decision;
  bool anotherQuestion;  // input ended while the question waited
};

// Y or y sends BYTE_OK and N or n sends BYTE_FAIL; upper-case E alone sends 0x00. Lower-case e,
// '?' and a byte above 0x7F each re-ask. Input that runs out while the question waits counts as
// no.
TEST(VersionReport, KeyLoopSendsTheAnswerByteThenWaitsASecond) {
  const KeyCase cases[] = {
      {"Y", "Y", "Y", BYTE_OK, false},
      {"y", "y", "y", BYTE_OK, false},
      {"N", "N", "N", BYTE_FAIL, false},
      {"n", "n", "n", BYTE_FAIL, false},
      {"lower-case e and others ask again, upper-case E sends 0", "e?\xA4" "E", "e?\xA4" "E", 0x00, false},
      {"a yes after two other keys", "xqy", "xqy", BYTE_OK, false},
      {"input ends: no", "", "", BYTE_FAIL, true},
      {"input ends after another key: no", "k", "k", BYTE_FAIL, true},
  };
  for (const KeyCase& c : cases) {
    TestRig rig;  // software and BootLoader both needed
    rig.console.QueueKeys(c.keys);
    ReadyForTheReport(rig);
    ShowVersionsAndAsk(rig.state);

    std::string expected;
    // For each key: the question, then "\n", the key and "\n". If input ended, one more unanswered
    // question trails the text.
    for (const char* key = c.echoed; *key != '\0'; ++key) expected += kEnglishQuestion + "\n" + *key + "\n";
    if (c.anotherQuestion) expected += kEnglishQuestion;
    const std::string& console = rig.console.Output();
    ASSERT_GE(console.size(), expected.size()) << c.title;
    // Only the tail is compared, since the device report comes before the questions.
    EXPECT_EQ(console.substr(console.size() - expected.size()), expected) << c.title;
    EXPECT_EQ(rig.state.decision.updateDecision, c.decision) << c.title;

    const Bytes toDevice = rig.deviceLink->BytesSent(LinkDirection::ToDevice);
    // Exactly one decision byte follows the six earlier tool bytes, however many times the
    // question was asked.
    ASSERT_EQ(toDevice.size(), kDecisionIndexToDevice + 1) << c.title;
    EXPECT_EQ(toDevice.back(), c.decision) << c.title;
    ASSERT_TRUE(rig.device.Session().decision.has_value()) << c.title;
    EXPECT_EQ(*rig.device.Session().decision, c.decision) << c.title;
    // After the decision is sent, the clock moves on by just over one second: more than 1 s and
    // less than 1.01 s.
    const uint64_t sentUs = rig.deviceLink->Transcript().back().atUs;
    EXPECT_GT(rig.clock.NowUs() - sentUs, 1'000'000u) << c.title;
    EXPECT_LT(rig.clock.NowUs() - sentUs, 1'010'000u) << c.title;
  }
}

// kKeyWithoutCharacter counts as one key press. It is echoed as an empty line and the question is
// asked again, so "n" is the second of two key reads.
TEST(VersionReport, AKeyWithoutCharacterIsOneKeyPressEchoedAsNothing) {
  TestRig rig;
  rig.console.QueueKey(kKeyWithoutCharacter);
  rig.console.QueueKeys("n");
  ReadyForTheReport(rig);
  ShowVersionsAndAsk(rig.state);
  const std::string expected = kEnglishQuestion + "\n\n" + kEnglishQuestion + "\nn\n";
  const std::string& console = rig.console.Output();
  ASSERT_GE(console.size(), expected.size());
  EXPECT_EQ(console.substr(console.size() - expected.size()), expected);
  EXPECT_EQ(rig.state.decision.updateDecision, BYTE_FAIL);
  EXPECT_EQ(rig.console.KeyReads(), 2);
}

TEST(VersionReport, EngineeringBannerGoesToTheConsoleOnlyBeforeTheTitle) {
  TestRig rig;
  const std::filesystem::path programDir = rig.WorkDir() / "bin";
  std::filesystem::create_directories(programDir);
  // generic_string keeps '/' separators, so the program path looks the same on every system.
  rig.program.SetPath((programDir / "zr90-upgrade").generic_string());  // "/" on every system
  // A settings file beside the program, holding the access code under Factory2, turns on
  // engineering mode for ReadyForTheReport.
  std::ofstream(programDir / kSettingsFileName) << "[Vantorel]\nFactory2=" << ZR90_TEST_ACCESS_CODE << "\n";
  rig.console.QueueKeys("n");
  ReadyForTheReport(rig);
  ASSERT_EQ(rig.state.options.EngineeringMode, 1);
  ShowVersionsAndAsk(rig.state);

  const std::string banner =
      " \n" + std::string(65, '*') + "||\n" +
      " \t\tWarning !!!\t\t\t\t      \t ||\n" +
      std::string(65, '*') + "||\n" +
      "Start Engineering Mode.   \t\t \t\t         ||" +
      "\nIf  you are not engineer, please restart the software.\t         ||\n" +
      std::string(65, '*') + "||\n";
  const std::string report = LogAfterSearch(rig);
  // The log holds no '*' and starts at the report title. So the banner reaches the console only,
  // placed just before the report.
  EXPECT_EQ(report.find("*"), std::string::npos);
  EXPECT_TRUE(report.starts_with(" \n//==========Current ZR90 version"));
  EXPECT_EQ(rig.console.Output(), banner + report);
}

}  // namespace
}  // namespace zr90
