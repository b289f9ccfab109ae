// The fault names of zr90-sim: each sets the device fault it names, and
// malformed ones are refused with a reason.
#include <gtest/gtest.h>

#include "sim/fault_spec.h"

namespace zr90::sim {
namespace {

TEST(FaultSpec, NamesSetTheirFaults) {
  DeviceConfig c;
  std::string error;
  for (const char* spec :
       {"hello=55AA98", "echo-refuse", "challenge-status=EE", "response-echo-wrong=3",
        "response-echo-missing=9", "final-status=EE", "spi-erase-echo=00", "boot-erase-missing",
        "section-start-echo=2:B2", "section-start-missing=3", "sections-end-echo=00",
        "wrong-sum=spi:2,5", "wrong-sum=boot:1", "sum-addend=boot:256", "missing-sum=spi:4:2",
        "missing-confirm=boot:1,3", "app-header-echo=4", "app-status=2:EE", "boot-sum-wrong",
        "silent-after-rx=100", "gone-after=0x20"}) {
    EXPECT_TRUE(ApplyFaultSpec(spec, c, error)) << spec << ": " << error;
  }
  const DeviceFaults& f = c.faults;
  EXPECT_EQ(f.helloReply, (std::vector<uint8_t>{0x55, 0xAA, 0x98}));
  EXPECT_TRUE(f.refuseEchoCheck);
  EXPECT_EQ(f.challengeStatus, 0xEE);
  EXPECT_EQ(f.responseEchoWrongAt, 3u);
  EXPECT_EQ(f.responseEchoMissingAt, 9u);
  EXPECT_EQ(f.spiEraseEcho, 0);
  EXPECT_EQ(f.bootEraseEcho, kMissing);
  EXPECT_EQ(f.sectionStartEcho[2], 0xB2);
  EXPECT_EQ(f.sectionStartEcho[3], kMissing);
  EXPECT_EQ(f.wrongSumAttempts[1], (std::set<uint32_t>{2, 5}));
  EXPECT_EQ(f.wrongSumAttempts[3], (std::set<uint32_t>{1}));
  EXPECT_EQ(f.wrongSumAddend[3], 256u);
  ASSERT_TRUE(f.missingSumByte[1]);
  EXPECT_EQ(f.missingSumByte[1]->attempt, 4u);
  EXPECT_EQ(f.missingSumByte[1]->which, 2);
  EXPECT_EQ(f.missingConfirmationAttempts[3], (std::set<uint32_t>{1, 3}));
  EXPECT_TRUE(f.appHeaderEchoWrong[4]);
  EXPECT_EQ(f.appStatus, (std::pair<uint32_t, uint8_t>{2, 0xEE}));
  EXPECT_TRUE(f.wrongBootSum);
  EXPECT_EQ(f.silentAfterRx, 100u);
  EXPECT_EQ(f.goneAfterRx, 0x20u);
}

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
// a help line, and every name the help lists is one the parser knows.
TEST(FaultSpec, HelpListsEveryFaultTheParserKnows) {
  const std::string help = FaultSpecHelp();
  for (const FaultOption& option : FaultOptions()) {
    std::string spelled = "\n  ";
    spelled.append(option.name);
    if (!option.argument.empty()) spelled.append("=").append(option.argument);
    EXPECT_NE(("\n" + help).find(spelled + " "), std::string::npos) << option.name;
    DeviceConfig c;
    std::string error;
    ApplyFaultSpec(std::string(option.name) + "=?", c, error);
    EXPECT_EQ(error.find("unknown"), std::string::npos) << option.name;
  }
}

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

}  // namespace
}  // namespace zr90::sim
