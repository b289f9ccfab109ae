// After the search: the echo check and its status byte, and the identity
// reply decoded from the wire, against the simulated device (the version
// report that follows: tests/upgrade/version_report_test.cpp).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "handshake/generation_rules.h"
#include "handshake/identity.h"
#include "link/discovery.h"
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

// Bytes the device sends before each exchange, counted from the probe on.
constexpr uint64_t kEchoStatusIndex = 3 + 4;      // hello, four echo bytes
constexpr size_t kIdentityFirstIndex = 3 + 4 + 1;

using testing::LogAfterSearch;
using testing::RunStage;
using testing::StartRunUpTo;

struct EchoCase {
  const char* title;
  std::optional<LinkFault> fault;  // on the device's status byte
  bool deviceRefuses;
  bool refused;
  std::string output;
};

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
  for (const EchoCase& c : cases) {
    TestRigOptions options;
    options.device.faults.refuseEchoCheck = c.deviceRefuses;
    TestRig rig(options);
    if (c.fault) rig.deviceLink->faults.push_back(*c.fault);
    StartRunUpTo(rig, RunStage::DeviceFound);

    const bool refused = !EchoCheck(rig.state);
    EXPECT_EQ(refused, c.refused) << c.title;
    EXPECT_EQ(rig.console.Output(), c.output) << c.title;
    EXPECT_EQ(LogAfterSearch(rig), c.output) << c.title;

    // BYTE_OK, then the four bytes back unchanged, in order.
    const Bytes toDevice = rig.deviceLink->BytesSent(LinkDirection::ToDevice);
    EXPECT_EQ(toDevice, (Bytes{BYTE_OK, BYTE_OK, 0x3A, 0xC5, 0x5C, 0xA3})) << c.title;
    // The status is read only after a wait of more than a second.
    const auto& transcript = rig.deviceLink->Transcript();
    uint64_t lastEchoUs = 0;
    std::optional<uint64_t> statusReadUs;
    size_t fromDevice = 0;
    for (const sim::TranscriptEntry& e : transcript) {
      if (e.direction == LinkDirection::ToDevice) lastEchoUs = e.atUs;
      if (e.direction == LinkDirection::ToTool && fromDevice++ == kEchoStatusIndex) statusReadUs = e.atUs;
    }
    if (statusReadUs) {
      EXPECT_GT(*statusReadUs - lastEchoUs, 1'000'000u) << c.title;
    }
  }
}

struct IdentityCase {
  const char* title;
  sim::Version software;
  uint32_t serial;
  std::array<uint8_t, 2> spare;
  sim::Version bootLoader;
  uint8_t generation;
};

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
    ASSERT_TRUE(EchoCheck(rig.state)) << c.title;
    ASSERT_TRUE(ReadDeviceIdentity(rig.state)) << c.title;

    const DeviceIdentity& id = rig.state.device.deviceIdentity;
    EXPECT_EQ(id.softwareMajor, c.software.major) << c.title;
    EXPECT_EQ(id.softwareMinor, c.software.minor) << c.title;
    EXPECT_EQ(id.serialNumber, c.serial) << c.title;
    EXPECT_EQ(id.bootLoaderMajor, c.bootLoader.major) << c.title;
    EXPECT_EQ(id.bootLoaderMinor, c.bootLoader.minor) << c.title;
    EXPECT_EQ(rig.state.device.ProtocolGeneration, c.generation) << c.title;
    EXPECT_EQ(rig.console.Output(), "") << c.title;
  }
}

TEST(DeviceIdentity, DefaultDeviceReplyOnTheWire) {
  TestRig rig;  // software 3.3, serial 0x0012ABCD, spare 00 00, BootLoader 1.2
  StartRunUpTo(rig, RunStage::DeviceFound);
  ASSERT_TRUE(EchoCheck(rig.state));
  ASSERT_TRUE(ReadDeviceIdentity(rig.state));
  const Bytes fromDevice = rig.deviceLink->BytesSent(LinkDirection::ToTool);
  ASSERT_EQ(fromDevice.size(), kIdentityFirstIndex + 14);
  EXPECT_EQ(Bytes(fromDevice.begin() + kIdentityFirstIndex, fromDevice.end()),
            (Bytes{0x3C, 0x3C, 0x3F, 0x3F, 0xA5, 0xA5, 0xA5, 0xB7, 0x0E, 0x68, 0x69, 0x69, 0x68, 0x6B}));
}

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
  const auto silentFrom = [](uint64_t byte) {
    return LinkFault{LinkDirection::ToTool, kIdentityFirstIndex + byte, LinkFaultKind::SilentFrom, std::nullopt};
  };
  const auto goneFrom = [](uint64_t byte) {
    return LinkFault{LinkDirection::ToTool, kIdentityFirstIndex + byte, LinkFaultKind::GoneFrom, std::nullopt};
  };
  const MissingIdentityCase cases[] = {
      {"silent from the first byte", silentFrom(0), std::nullopt, std::nullopt, true},
      {"silent from a serial byte", silentFrom(6), std::nullopt, std::nullopt, true},
      {"only the BootLoader minor missing", silentFrom(13), std::nullopt, std::nullopt, true},
      {"device silent after ten identity bytes", std::nullopt, kIdentityFirstIndex + 10, std::nullopt, true},
      {"gone at the first byte", goneFrom(0), std::nullopt, std::nullopt, false},
      {"gone at the BootLoader minor", goneFrom(13), std::nullopt, std::nullopt, false},
      {"device gone after the echo, before its status", std::nullopt, std::nullopt, 6, false},
  };
  for (const uint8_t bootLoaderMinor : {uint8_t{2}, uint8_t{3}}) {
    for (const MissingIdentityCase& c : cases) {
      SCOPED_TRACE(std::string(c.title) + ", BootLoader 1." + std::to_string(bootLoaderMinor));
      TestRigOptions options = testing::DeviceWith({3, 3}, {1, bootLoaderMinor});
      options.device.faults.silentAfterTx = c.deviceSilentAfterTx;
      options.device.faults.goneAfterRx = c.deviceGoneAfterRx;
      TestRig rig(options);
      if (c.fault) rig.deviceLink->faults.push_back(*c.fault);
      rig.console.QueueKeys("yq");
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
      if (c.silent) {
        EXPECT_GT(waitedUs, 60'000'000u);
        EXPECT_LT(waitedUs, 60'010'000u);
      } else {
        EXPECT_LT(waitedUs, 1'010'000u);
      }
    }
  }
}

TEST(Generation, MinorScaledByExactlyOneTenth) {
  EXPECT_EQ(GenerationForBootLoader(1, 2), 1);
  EXPECT_EQ(GenerationForBootLoader(1, 3), 2);
  EXPECT_EQ(GenerationForBootLoader(2, 0), 2);
  EXPECT_EQ(GenerationForBootLoader(1, 10), 2);  // counts as 2.0
  EXPECT_EQ(GenerationForBootLoader(0, 12), 1);  // counts as 1.2
  EXPECT_EQ(GenerationForBootLoader(1, 0), 1);
}

}  // namespace
}  // namespace zr90
