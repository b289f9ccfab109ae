// The version report after the identity: the lines with the Y/N question,
// byte for byte in both languages, against the simulated device; and the
// single-precision rules of the version comparison behind it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/upgrade_state.h"
#include "handshake/identity.h"
#include "images/image_set.h"
#include "link/discovery.h"
#include "link/protocol_bytes.h"
#include "tests/rig/run_fixture.h"
#include "tests/rig/test_rig.h"
#include "ui/big5_literal.h"
#include "upgrade/settings.h"
#include "upgrade/version_report.h"

namespace zr90 {
namespace {

using sim::LinkDirection;
using sim::TestRig;
using sim::TestRigOptions;
using Bytes = std::vector<uint8_t>;

// Bytes the tool sends before its decision: probe, echo start, four echoes.
constexpr size_t kDecisionIndexToDevice = 1 + 1 + 4;

// Returns the Big5 bytes kBig5 holds for the UTF-8 literal S as a std::string, so they concatenate
// with the ASCII parts of an expected report.
template <Utf8Text S>
std::string Big5() {
  return std::string(kBig5<S>.view());
}

using testing::LogAfterSearch;
using testing::RunStage;
using testing::StartRunUpTo;

// Reads the identity as the driver does and leaves the console empty for the
// report.
void ReadyForTheReport(TestRig& rig) {
  // Takes the driver's own steps after discovery in the driver's order: echo check, identity,
  // engineering-mode read, version needs. The report then starts from the state a real run has
  // here. Clearing output last leaves only the report to compare.
  StartRunUpTo(rig, RunStage::DeviceFound);
  ASSERT_TRUE(EchoCheck(rig.state));
  ASSERT_TRUE(ReadDeviceIdentity(rig.state));
  rig.state.options.EngineeringMode = ReadEngineeringMode(rig.state);
  RecordVersionNeeds(rig.state);
  rig.console.ClearOutput();
}

// A frame line is two slashes, the given count of '=', then two slashes. English and Chinese
// reports use different counts (60 against 50, 54 against 55).
std::string Frame(size_t equals) { return "//" + std::string(equals, '=') + "//\n"; }

const std::string kEnglishQuestion = "\nPlease press 'Y' to update or press 'N' to not update \n";
const std::string kChineseQuestion = "\n" + Big5<u8"更新軟體請按 Y , 若不更新請按 N">() + " \n";

// The serial is printed as eight zero-padded upper-case hex digits after "ZR-" (0xF gives
// 0000000F). The minor is printed as plain decimal, so 1.12 stays 1.12.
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

struct ReportCase {
  const char* title;
  bool chinese;
  sim::Version software;
  sim::Version bootLoader;
  uint32_t serial;
  // A version word, major in the high byte and minor in the low: 0x030A is printed as 3.10.
  uint32_t carriedApp;
  std::string report;  // everything printed, key echo included
  uint8_t decision;
};

TEST(VersionReport, LinesAreByteExactInBothLanguages) {
  // The BootLoader-only case still prints both new-version lines. Device 3.1 against carried 3.10
  // compares equal, and equal counts as needed, so only the software line appears. The
  // latest-software cases print no question, yet BYTE_FAIL is still the last byte sent.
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
    // Language byte 2 selects the Chinese texts, 0 the English.
    options.images.languageByte = c.chinese ? 2 : 0;
    TestRig rig(options);
    rig.console.QueueKeys("n");
    ReadyForTheReport(rig);
    ShowVersionsAndAsk(rig.state);
    EXPECT_EQ(rig.console.Output(), c.report) << c.title;
    // The same text must reach the log after the search, so no line of the report is console-only.
    EXPECT_EQ(LogAfterSearch(rig), c.report) << c.title;
    EXPECT_EQ(rig.deviceLink->BytesSent(LinkDirection::ToDevice).back(), c.decision) << c.title;
  }
}

struct KeyCase {
  const char* title;
  const char* keys;
  const char* echoed;  // keys echoed, one question before each
  UpdateDecision answer;
  uint8_t decision;      // as the device hears it
  bool anotherQuestion;  // input ended while the question waited
};

// The default rig needs both updates. Lower-case e, '?' and the byte 0xA4 only re-ask. Upper-case
// E sends 0x00 and leaves the decision kNone. Ended input answers no.
TEST(VersionReport, KeyLoopSendsTheAnswerByteThenWaitsASecond) {
  const KeyCase cases[] = {
      {"Y", "Y", "Y", UpdateDecision::kYes, BYTE_OK, false},
      {"y", "y", "y", UpdateDecision::kYes, BYTE_OK, false},
      {"N", "N", "N", UpdateDecision::kNo, BYTE_FAIL, false},
      {"n", "n", "n", UpdateDecision::kNo, BYTE_FAIL, false},
      {"lower-case e and others ask again, upper-case E sends 0", "e?\xA4" "E", "e?\xA4" "E", UpdateDecision::kNone,
       0x00, false},
      {"a yes after two other keys", "xqy", "xqy", UpdateDecision::kYes, BYTE_OK, false},
      {"input ends: no", "", "", UpdateDecision::kNo, BYTE_FAIL, true},
      {"input ends after another key: no", "k", "k", UpdateDecision::kNo, BYTE_FAIL, true},
  };
  for (const KeyCase& c : cases) {
    TestRig rig;  // software and BootLoader both needed
    rig.console.QueueKeys(c.keys);
    ReadyForTheReport(rig);
    ShowVersionsAndAsk(rig.state);

    std::string expected;
    // Expected console tail: the question before each echoed key. When input ended, one more
    // question follows with nothing after it.
    for (const char* key = c.echoed; *key != '\0'; ++key) expected += kEnglishQuestion + "\n" + *key + "\n";
    if (c.anotherQuestion) expected += kEnglishQuestion;
    const std::string& console = rig.console.Output();
    ASSERT_GE(console.size(), expected.size()) << c.title;
    EXPECT_EQ(console.substr(console.size() - expected.size()), expected) << c.title;
    EXPECT_EQ(rig.state.decision.updateDecision, c.answer) << c.title;

    const Bytes toDevice = rig.deviceLink->BytesSent(LinkDirection::ToDevice);
    // Exactly one byte follows the six sent earlier, so re-asked keys send nothing and the last
    // byte is the decision.
    ASSERT_EQ(toDevice.size(), kDecisionIndexToDevice + 1) << c.title;
    EXPECT_EQ(toDevice.back(), c.decision) << c.title;
    ASSERT_TRUE(rig.device.Session().decision.has_value()) << c.title;
    EXPECT_EQ(*rig.device.Session().decision, c.decision) << c.title;
    const uint64_t sentUs = rig.deviceLink->Transcript().back().atUs;
    // The one-second pause after the decision byte: strictly above 1 000 000 µs, with 10 ms of
    // slack.
    EXPECT_GT(rig.clock.NowUs() - sentUs, 1'000'000u) << c.title;
    EXPECT_LT(rig.clock.NowUs() - sentUs, 1'010'000u) << c.title;
  }
}

// kKeyWithoutCharacter is one key press: it is echoed as an empty line, the question is asked
// again, and 'n' answers, making two reads in all.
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
  EXPECT_EQ(rig.state.decision.updateDecision, UpdateDecision::kNo);
  EXPECT_EQ(rig.console.KeyReads(), 2);
}

TEST(VersionReport, EngineeringBannerGoesToTheConsoleOnlyBeforeTheTitle) {
  TestRig rig;
  const std::filesystem::path programDir = rig.WorkDir() / "bin";
  std::filesystem::create_directories(programDir);
  rig.program.SetPath((programDir / "zr90-upgrade").generic_string());  // "/" on every system
  // A settings file beside the program path, holding the test access code, is what turns
  // engineering mode on in ReadyForTheReport.
  std::ofstream(programDir / kSettingsFileName) << "[Vantorel]\nFactory2=" << ZR90_TEST_ACCESS_CODE << "\n";
  rig.console.QueueKeys("n");
  ReadyForTheReport(rig);
  ASSERT_TRUE(rig.state.options.EngineeringMode);
  ShowVersionsAndAsk(rig.state);

  const std::string banner =
      " \n" + std::string(65, '*') + "||\n" +
      " \t\tWarning !!!\t\t\t\t      \t ||\n" +
      std::string(65, '*') + "||\n" +
      "Start Engineering Mode.   \t\t \t\t         ||" +
      "\nIf  you are not engineer, please restart the software.\t         ||\n" +
      std::string(65, '*') + "||\n";
  const std::string report = LogAfterSearch(rig);
  // No '*' in the logged part shows the banner stays out of the log. The console must then equal
  // the banner followed by exactly the logged report.
  EXPECT_EQ(report.find("*"), std::string::npos);
  EXPECT_TRUE(report.starts_with(" \n//==========Current ZR90 version"));
  EXPECT_EQ(rig.console.Output(), banner + report);
}

struct VersionCase {
  uint32_t major;
  uint32_t minor;
  float value;
};

// The minor's digits are read as the written fraction: 5 and 50 give .5, while 1, 10 and 100 give
// .1. So 1.10 equals 1.1 and 1.12 is below 1.5, compared in single precision.
TEST(VersionValue, MinorDigitsFormTheFraction) {
  const VersionCase cases[] = {
      {1, 0, 1.0f}, {1, 5, 1.5f}, {1, 50, 1.5f}, {1, 1, 1.1f}, {1, 10, 1.1f}, {1, 100, 1.1f}, {1, 12, 1.12f},
  };
  for (const VersionCase& c : cases) {
    EXPECT_FLOAT_EQ(VersionValue(c.major, c.minor), c.value) << c.major << "." << c.minor;
  }
  EXPECT_EQ(VersionValue(1, 10), VersionValue(1, 1));
  EXPECT_LT(VersionValue(1, 12), VersionValue(1, 5));
  EXPECT_LT(VersionValue(1, 99), VersionValue(2, 0));
}

struct CompareCase {
  uint32_t carriedApp, carriedBoot;  // version words
  uint32_t deviceSwMajor, deviceSwMinor, deviceBootMajor, deviceBootMinor;
  uint8_t software, bootLoader;
};

// Software is needed when the carried version is at least the device's; the BootLoader only when
// strictly higher. A device reporting 0xFFFFFF.0xFF is still treated as needing software, although
// that value lies far above 3.4.
TEST(CompareVersions, EqualSoftwareCountsEqualBootLoaderDoesNot) {
  const CompareCase cases[] = {
      {0x0304, 0x0104, 3, 4, 1, 4, 1, 0},                // equal: software yes, BootLoader no
      {0x0304, 0x0104, 3, 5, 1, 3, 0, 1},                // only the BootLoader is newer
      {0x0304, 0x0104, 0xFFFFFF, 0xFF, 1, 4, 1, 0},      // a device without software
      {0x0304, 0x0104, 4, 0, 1, 4, 0, 0},                // nothing to do
      {0x010A, 0x010A, 1, 1, 1, 1, 1, 0},                // 1.10 against 1.1: equal
      {0x010C, 0x010C, 1, 5, 1, 5, 0, 0},                // 1.12 against 1.5: lower
  };
  for (const CompareCase& c : cases) {
    ImageSet images;
    images.app.version = c.carriedApp;
    images.bootLoader.version = c.carriedBoot;
    // The third field is 0 here; the comparison reads only the software and BootLoader versions
    // around it.
    const DeviceIdentity device{c.deviceSwMajor, c.deviceSwMinor, 0, c.deviceBootMajor, c.deviceBootMinor};
    const VersionNeeds needs = CompareVersions(images, device);
    EXPECT_EQ(needs.softwareUpdateNeeded, c.software) << c.deviceSwMajor << "." << c.deviceSwMinor;
    EXPECT_EQ(needs.bootLoaderUpdateNeeded, c.bootLoader) << c.deviceBootMajor << "." << c.deviceBootMinor;
  }
}

}  // namespace
}  // namespace zr90
