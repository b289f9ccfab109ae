// The fault names of zr90-sim: each sets the device fault it names, and
// malformed ones are refused with a reason. The device options (zr90-sim's
// command line and the page's simulated ZR90 read the same table) likewise.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "sim/fault_spec.h"

namespace zr90::sim {
namespace {

// All specs go into one DeviceConfig in turn, so each must set only its own field and leave
// earlier ones standing; the checks below read every field at once.
TEST(FaultSpec, NamesSetTheirFaults) {
  DeviceConfig c;
  std::string error;
  // Section names map to fixed indices, as the checks show: spi to 1, app to 2, boot to 3. For
  // example, "sum-delay=app:299000" lands in sumDelayUs[2].
  for (const char* spec :
       {"hello=55AA98", "echo-refuse", "challenge-status=EE", "response-echo-wrong=3",
        "response-echo-missing=9", "final-status=EE", "spi-erase-echo=00", "boot-erase-missing",
        "section-start-echo=2:B2", "section-start-missing=3", "sections-end-echo=00",
        "wrong-sum=spi:2,5", "wrong-sum=boot:1", "sum-addend=boot:256", "missing-sum=spi:4:2",
        "missing-confirm=boot:1,3", "sum-delay=app:299000", "app-header-echo=4", "app-status=2:EE", "boot-sum-wrong",
        "silent-after-rx=100", "gone-after=0x20"}) {
    // The spec and the parser's reason are streamed so a failure shows which spec went wrong and
    // why.
    EXPECT_TRUE(ApplyFaultSpec(spec, c, error)) << spec << ": " << error;
  }
  const DeviceFaults& f = c.faults;
  EXPECT_EQ(f.helloReply, (std::vector<uint8_t>{0x55, 0xAA, 0x98}));
  EXPECT_TRUE(f.refuseEchoCheck);
  EXPECT_EQ(f.challengeStatus, 0xEE);
  EXPECT_EQ(f.responseEchoWrongAt, 3u);
  EXPECT_EQ(f.responseEchoMissingAt, 9u);
  EXPECT_EQ(f.spiEraseEcho, 0);
  // "boot-erase-missing" takes no argument and stores kMissing, which differs from the 0x00 that
  // "spi-erase-echo=00" stores.
  EXPECT_EQ(f.bootEraseEcho, kMissing);
  EXPECT_EQ(f.sectionStartEcho[2], 0xB2);
  EXPECT_EQ(f.sectionStartEcho[3], kMissing);
  // "spi:2,5" is a comma list of attempt numbers, collected into a set.
  EXPECT_EQ(f.wrongSumAttempts[1], (std::set<uint32_t>{2, 5}));
  EXPECT_EQ(f.wrongSumAttempts[3], (std::set<uint32_t>{1}));
  EXPECT_EQ(f.wrongSumAddend[3], 256u);
  ASSERT_TRUE(f.missingSumByte[1]);
  EXPECT_EQ(f.missingSumByte[1]->attempt, 4u);
  // "missing-sum=spi:4:2" reads as attempt 4 and byte 2.
  EXPECT_EQ(f.missingSumByte[1]->which, 2);
  EXPECT_EQ(f.missingConfirmationAttempts[3], (std::set<uint32_t>{1, 3}));
  // The argument is in milliseconds and is kept in microseconds: 299000 × 1000 = 299'000'000.
  EXPECT_EQ(f.sumDelayUs[2], 299'000'000u);
  EXPECT_TRUE(f.appHeaderEchoWrong[4]);
  EXPECT_EQ(f.appStatus, (std::pair<uint32_t, uint8_t>{2, 0xEE}));
  EXPECT_TRUE(f.wrongBootSum);
  EXPECT_EQ(f.silentAfterRx, 100u);
  // A "0x" prefix is read as hex, so "0x20" becomes 32.
  EXPECT_EQ(f.goneAfterRx, 0x20u);
}

// Each spec gets a fresh config and must be refused with a non-empty reason.
TEST(FaultSpec, MalformedSpecsAreRefused) {
  for (const char* spec :
       {"no-such-fault", "hello=5", "hello=", "challenge-status=1FF", "response-echo-wrong=10",
        "section-start-echo=4:B1", "wrong-sum=flash:1", "wrong-sum=spi:0", "wrong-sum=spi:",
        "missing-sum=boot:1:3", "missing-confirm=app:1", "app-header-echo=5", "echo-refuse=1",
        "gone-after=x"}) {
    DeviceConfig c;
    std::string error;
    EXPECT_FALSE(ApplyFaultSpec(spec, c, error)) << spec;
    EXPECT_FALSE(error.empty()) << spec;
  }
}

// Help and parser come from one table: every row is listed at the start of
// a help line of its kind, and every name the help lists is one the parser
// of that kind knows (and the other does not).
TEST(FaultSpec, HelpListsEveryFaultTheParserKnows) {
  const std::string help = FaultSpecHelp();
  for (const FaultOption& option : FaultOptions()) {
    // A help row is the name (and "=argument" if it has one) after a newline and two spaces, then
    // a space.
    std::string spelled = "\n  ";
    spelled.append(option.name);
    if (!option.argument.empty()) spelled.append("=").append(option.argument);
    // A newline is prepended to the help so that a row at its very start still matches the
    // pattern.
    EXPECT_NE(("\n" + help).find(spelled + " "), std::string::npos) << option.name;
    DeviceConfig c;
    std::string error;
    // "=?" is an argument no row should accept. Only the reason is checked: it must not say
    // "unknown", meaning the parser recognises the name.
    ApplyFaultSpec(std::string(option.name) + "=?", c, error);
    EXPECT_EQ(error.find("unknown"), std::string::npos) << option.name;
  }
}

// What the device does after an upgrade, as words: set, and refused with a
// reason when malformed.
TEST(DeviceOptions, WhatTheDeviceDoesAfterAnUpgrade) {
  DeviceConfig c;
  std::string error;
  // Millisecond options are stored in microseconds: "--boot-busy-ms 90000" becomes 90'000'000.
  const std::vector<std::string_view> words{"--versions-after", "never", "--release-software", "4.1",
                                            "--release-bootloader", "2.0", "--boot-busy-ms", "90000",
                                            "--restart-ms", "3000"};
  ASSERT_TRUE(ApplyDeviceOptions(words, c, error)) << error;
  EXPECT_EQ(c.versionsAfter, VersionsAfter::Never);
  EXPECT_EQ(c.releaseSoftware.major, 4u);
  EXPECT_EQ(c.releaseSoftware.minor, 1);
  EXPECT_EQ(c.releaseBootLoader.major, 2u);
  EXPECT_EQ(c.bootBusyUs, 90'000'000u);
  EXPECT_EQ(c.restartUs, 3'000'000u);
  // The same config is reused, so this call changes only versionsAfter, from Never to
  // BlocksAccepted.
  const std::vector<std::string_view> blocks{"--versions-after", "blocks"};
  ASSERT_TRUE(ApplyDeviceOptions(blocks, c, error));
  EXPECT_EQ(c.versionsAfter, VersionsAfter::BlocksAccepted);
  // Refused here: an unknown word, a version without its minor part, a negative number, and a
  // non-number.
  for (const std::vector<std::string_view>& bad :
       {std::vector<std::string_view>{"--versions-after", "sometimes"}, {"--release-software", "4"},
        {"--restart-ms", "-1"}, {"--boot-busy-ms", "x"}}) {
    EXPECT_FALSE(ApplyDeviceOptions(bad, c, error)) << bad[0];
    EXPECT_FALSE(error.empty());
  }
}

// A version is "major.minor". Majors up to 16777215 and minors up to 255 parse, one more in either
// is refused, and a lone number is refused. "1.10" gives minor 10, not 1.
TEST(FaultSpec, Versions) {
  Version v;
  EXPECT_TRUE(ParseVersion("1.10", v));
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 10);
  EXPECT_TRUE(ParseVersion("16777215.255", v));
  EXPECT_FALSE(ParseVersion("16777216.0", v));
  EXPECT_FALSE(ParseVersion("1.256", v));
  EXPECT_FALSE(ParseVersion("1", v));
}

// The options as words, as the page hands them over and zr90-sim's command
// line splits them: every option sets what it names.
TEST(DeviceOptions, WordsSetTheDevice) {
  DeviceConfig c;
  std::string error;
  // Hex fields take their exact length: 8 digits for the serial, 4 for two spare bytes, 32 for a
  // 16-byte challenge.
  const std::vector<std::string_view> words{
      "--serial", "00ABCDEF", "--software", "3.5", "--bootloader", "1.2", "--spare", "1234",
      "--challenge", "101112131415161718191A1B1C1D1E1F", "--seed", "7", "--spi-erase-ms", "300",
      "--boot-erase-ms", "0x10", "--latency-us", "0", "--baud", "115200", "--idle-reset-ms", "5",
      "--gone-after", "13000", "--fault", "final-status=EE", "--silent"};
  ASSERT_TRUE(ApplyDeviceOptions(words, c, error)) << error;
  EXPECT_EQ(c.serialNumber, 0x00ABCDEFu);
  EXPECT_EQ(c.software.major, 3u);
  EXPECT_EQ(c.software.minor, 5);
  EXPECT_EQ(c.bootLoader.minor, 2);
  EXPECT_EQ(c.spare, (std::array<uint8_t, 2>{0x12, 0x34}));
  ASSERT_TRUE(c.challenge.has_value());
  EXPECT_EQ((*c.challenge)[15], 0x1F);
  EXPECT_EQ(c.seed, 7u);
  EXPECT_EQ(c.spiEraseUs, 300'000u);
  // "0x10" is read as hex, giving 16 ms, stored as 16'000 µs.
  EXPECT_EQ(c.bootEraseUs, 16'000u);
  EXPECT_EQ(c.latencyUs, 0u);
  EXPECT_EQ(c.baud, 115200u);
  EXPECT_EQ(c.idleResetUs, 5'000u);
  // --gone-after is stored as given, with no unit scaling, unlike the -ms options.
  EXPECT_EQ(c.faults.goneAfterRx, 13000u);
  EXPECT_EQ(c.faults.finalStatus, 0xEE);
  EXPECT_EQ(c.faults.silentAfterRx, 0u);
  const std::vector<std::string_view> random{"--challenge", "random"};
  ASSERT_TRUE(ApplyDeviceOptions(random, c, error));
  EXPECT_FALSE(c.challenge.has_value());
}

// Each case checks the exact reason text, not just that the words are refused.
TEST(DeviceOptions, BadWordsAreRefusedWithAReason) {
  struct Case {
    std::vector<std::string_view> words;
    std::string_view reason;
  };
  // Errors from --fault quote the whole spec, while option errors repeat the option and its value.
  const Case cases[] = {
      {{"--softwar", "3.3"}, "unknown option --softwar"},
      {{"--software"}, "missing value after --software"},
      {{"--software", "3"}, "bad option or value: --software 3"},
      {{"--serial", "12AB"}, "bad option or value: --serial 12AB"},
      {{"--baud", "10000001"}, "bad option or value: --baud 10000001"},
      {{"--spi-erase-ms", "-1"}, "bad option or value: --spi-erase-ms -1"},
      {{"--fault", "no-such-fault"}, "unknown fault 'no-such-fault'"},
      {{"--fault", "final-status=E"}, "bad argument in fault 'final-status=E'"},
  };
  for (const Case& c : cases) {
    DeviceConfig config;
    std::string error;
    EXPECT_FALSE(ApplyDeviceOptions(c.words, config, error)) << c.reason;
    EXPECT_EQ(error, c.reason);
  }
}

// zr90-sim --help lists every device option the table holds (but
// --gone-after, listed with the running options), each with its value.
TEST(DeviceOptions, HelpListsEachOption) {
  // Device rows separate name and argument with a space, where fault rows use "=".
  const std::string help = "\n" + DeviceOptionHelp();
  for (const DeviceOption& option : DeviceOptions()) {
    std::string spelled = "\n  " + std::string(option.name);
    if (!option.argument.empty()) spelled += " " + std::string(option.argument);
    // A row must appear exactly when its help text is non-empty, so an option with empty help must
    // stay out of the listing.
    EXPECT_EQ(help.find(spelled + " ") != std::string::npos, !option.help.empty()) << option.name;
  }
}

}  // namespace
}  // namespace zr90::sim
