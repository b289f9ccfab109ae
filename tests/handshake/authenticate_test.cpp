// The challenge and response against the simulated device: what the device
// saw, and each way the handshake can fail, with the console-only texts kept
// out of the run log.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "handshake/authenticate.h"
#include "handshake/identity.h"
#include "link/discovery.h"
#include "link/link.h"
#include "link/protocol_bytes.h"
#include "tests/rig/test_rig.h"
#include "tests/rig/run_fixture.h"

namespace zr90 {
namespace {

using sim::LinkDirection;
using sim::LinkFault;
using sim::LinkFaultKind;
using sim::TestRig;
using sim::TestRigOptions;
using Bytes = std::vector<uint8_t>;

constexpr std::array<uint8_t, 16> kVectorChallenge{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                                   0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
constexpr std::array<uint8_t, 10> kVectorResponse{0x0B, 0x7B, 0xBB, 0xCB, 0x4B, 0x2B, 0x3B, 0x1B, 0x5B, 0x6B};
constexpr std::array<uint8_t, 16> kVectorKeyTable{0x91, 0x01, 0xC1, 0x51, 0xA1, 0x71, 0x31, 0xE1,
                                                  0xB1, 0x61, 0xF1, 0x11, 0x41, 0xD1, 0x21, 0x81};

// Bytes the device sends, counted from the probe's answer: hello 3, echo
// check 4 + status, identity 14, then the handshake.
constexpr uint64_t kOpeningAnswers = 3 + 4 + 1 + 14;
constexpr uint64_t kChallengeFirst = kOpeningAnswers + 3;
constexpr uint64_t kChallengeStatus = kChallengeFirst + 16;
constexpr uint64_t kResponseEchoFirst = kChallengeStatus + 1;
constexpr uint64_t kFinalStatus = kResponseEchoFirst + 10;
// Bytes the tool sends before the handshake: probe, echo start, four echoes,
// the decision.
constexpr size_t kToolBytesBefore = 1 + 1 + 4 + 1;

using testing::LogAfterSearch;
using testing::RunStage;
using testing::StartRunUpTo;

struct AuthCase {
  const char* title;
  sim::DeviceFaults faults;
  std::vector<LinkFault> linkFaults;
  bool accepted;
  std::string console;
  std::string log;
  bool responseSent;  // all ten response bytes went out and the final status was read
};

sim::DeviceFaults ChallengeStatus(uint8_t status) {
  sim::DeviceFaults f;
  f.challengeStatus = status;
  return f;
}

sim::DeviceFaults FinalStatus(uint8_t status) {
  sim::DeviceFaults f;
  f.finalStatus = status;
  return f;
}

sim::DeviceFaults WrongEchoAt(size_t index) {
  sim::DeviceFaults f;
  f.responseEchoWrongAt = index;
  return f;
}

sim::DeviceFaults MissingEchoAt(size_t index) {
  sim::DeviceFaults f;
  f.responseEchoMissingAt = index;
  return f;
}

LinkFault ToTool(uint64_t index, LinkFaultKind kind, std::optional<uint8_t> value = std::nullopt) {
  return {LinkDirection::ToTool, index, kind, value};
}

TEST(Authenticate, SucceedsOnlyWhenStatusEchoesAndFinalStatusAllowIt) {
  const AuthCase cases[] = {
      {"accepted", {}, {}, true, "", "", true},
      {"any answers to the opening bytes",
       {},
       {ToTool(kOpeningAnswers, LinkFaultKind::Change, 0x00), ToTool(kOpeningAnswers + 1, LinkFaultKind::Change, 0x13),
        ToTool(kOpeningAnswers + 2, LinkFaultKind::Change, 0xEE)},
       true, "", "", true},
      {"challenge status 0xEE", ChallengeStatus(0xEE), {}, false, "Error!!!!", "", false},
      {"challenge status 0x00", ChallengeStatus(0x00), {}, false, "Error!!!!", "", false},
      {"challenge status late", {}, {ToTool(kChallengeStatus, LinkFaultKind::SilentFrom)}, false,
       "ErrorCode_13\nError!!!!", "ErrorCode_13\n", false},
      {"wrong echo of the first response byte", WrongEchoAt(0), {}, false, "Legalize Error!!!!!\n", "", true},
      {"missing echo of a response byte", MissingEchoAt(3), {}, false, "ErrorCode_13\nLegalize Error!!!!!\n",
       "ErrorCode_13\n", true},
      {"final status 0x00", FinalStatus(0x00), {}, true, "", "", true},
      {"final status 0xAA", FinalStatus(0xAA), {}, true, "", "", true},
      {"final status 0xEE", FinalStatus(0xEE), {}, false, "Legalize Error!!!!!\n", "", true},
      {"final status late", {}, {ToTool(kFinalStatus, LinkFaultKind::SilentFrom)}, true, "ErrorCode_13\n",
       "ErrorCode_13\n", true},
  };
  for (const AuthCase& c : cases) {
    TestRigOptions options;
    options.device.challenge = kVectorChallenge;
    options.device.faults = c.faults;
    TestRig rig(options);
    rig.deviceLink->faults = c.linkFaults;
    StartRunUpTo(rig, RunStage::AnsweredYes);

    EXPECT_EQ(Authenticate(rig.state), c.accepted) << c.title;
    EXPECT_EQ(rig.console.Output(), c.console) << c.title;
    EXPECT_EQ(LogAfterSearch(rig), c.log) << c.title;

    // The device saw the three opening bytes, each challenge byte back, and
    // the response in full whatever the echoes, or nothing after the status.
    const Bytes toDevice = rig.deviceLink->BytesSent(LinkDirection::ToDevice);
    Bytes expected{0x55, 0xAA, 0x99};
    expected.insert(expected.end(), kVectorChallenge.begin(), kVectorChallenge.end());
    if (c.responseSent) expected.insert(expected.end(), kVectorResponse.begin(), kVectorResponse.end());
    ASSERT_GE(toDevice.size(), kToolBytesBefore) << c.title;
    EXPECT_EQ(Bytes(toDevice.begin() + kToolBytesBefore, toDevice.end()), expected) << c.title;
    // Ten echoes and the final status read, or nothing after the status.
    const size_t readFromDevice = rig.deviceLink->BytesSent(LinkDirection::ToTool).size();
    size_t expectedReads = c.responseSent ? kFinalStatus + 1 : kChallengeStatus + 1;
    if (!c.linkFaults.empty() && c.linkFaults.front().kind == LinkFaultKind::SilentFrom) --expectedReads;
    if (c.faults.responseEchoMissingAt) --expectedReads;
    EXPECT_EQ(readFromDevice, expectedReads) << c.title;
    if (c.responseSent) {
      EXPECT_EQ(rig.state.device.linkKey.keyTable, kVectorKeyTable) << c.title;
    }
  }
}

TEST(Authenticate, LostChallengeByteIsEchoedAsFF) {
  TestRigOptions options;
  options.device.challenge = kVectorChallenge;
  TestRig rig(options);
  rig.deviceLink->faults.push_back(ToTool(kChallengeFirst + 5, LinkFaultKind::Drop));
  StartRunUpTo(rig, RunStage::AnsweredYes);
  // The device sees the wrong echo and answers the challenge with BYTE_FAIL.
  EXPECT_FALSE(Authenticate(rig.state));
  EXPECT_EQ(rig.device.Session().challengeEchoes[5], 0xFF);
  EXPECT_EQ(rig.console.Output(), "ErrorCode_13\nError!!!!");
}

TEST(Legalize, MatchesTheSharedTestVector) {
  LinkKey key;
  const std::array<uint8_t, 10> response = ComputeLegalizeResponse(kVectorChallenge, key);
  EXPECT_EQ(key.keyTable, (std::array<uint8_t, 16>{0x91, 0x01, 0xC1, 0x51, 0xA1, 0x71, 0x31, 0xE1, 0xB1, 0x61,
                                                   0xF1, 0x11, 0x41, 0xD1, 0x21, 0x81}));
  EXPECT_EQ(key.derivedBytes, (std::array<uint32_t, 6>{0x90, 0x90, 0xF0, 0x90, 0xD0, 0x50}));
  EXPECT_EQ(response, (std::array<uint8_t, 10>{0x0B, 0x7B, 0xBB, 0xCB, 0x4B, 0x2B, 0x3B, 0x1B, 0x5B, 0x6B}));
}

TEST(Legalize, SameChallengeGivesSameKeyAndResponse) {
  std::array<uint8_t, 16> challenge{};
  for (size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<uint8_t>(i * 37 + 5);
  LinkKey first;
  LinkKey second;
  EXPECT_EQ(ComputeLegalizeResponse(challenge, first), ComputeLegalizeResponse(challenge, second));
  EXPECT_EQ(first.keyTable, second.keyTable);
  EXPECT_EQ(first.derivedBytes, second.derivedBytes);
}

TEST(Legalize, NibbleSwapOfUniformChallenges) {
  // A challenge of one repeated byte rearranges to itself, so keyTable shows
  // the nibble swap alone: 0x3C becomes 0xC3, 0x00 and 0xFF stay.
  for (const auto& [in, out] : {std::pair<uint8_t, uint8_t>{0x3C, 0xC3}, {0x00, 0x00}, {0xFF, 0xFF}}) {
    std::array<uint8_t, 16> challenge{};
    challenge.fill(in);
    LinkKey key;
    ComputeLegalizeResponse(challenge, key);
    for (uint8_t byte : key.keyTable) EXPECT_EQ(byte, out);
  }
}

}  // namespace
}  // namespace zr90
