// What the simulated ZR90 does after an upgrade, as its settings choose: the
// versions its identity reports (once the session completes, once every
// block is accepted, or never), the time it stays busy after a BootLoader
// update, and a restart that takes its port away for a while. Whole runs of
// the tool against it on the virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/rig/run_fixture.h"

namespace zr90::sim {
namespace {


std::string Text(const Version& v) { return std::to_string(v.major) + "." + std::to_string(v.minor); }

// The identity reply of a new session, asked by hand at nowUs.
std::vector<uint8_t> IdentityAt(Zr90Device& device, uint64_t nowUs) {
  std::vector<uint8_t> got;
  const auto take = [&](size_t n) {
    std::vector<uint8_t> bytes;
    uint8_t b = 0;
    while (bytes.size() < n && device.NextOutputTime()) {
      nowUs = std::max(nowUs, *device.NextOutputTime());
      device.PopOutput(nowUs, b);
      bytes.push_back(b);
    }
    return bytes;
  };
  device.Receive(0xAA, nowUs);
  if (take(3).size() != 3) return got;
  device.Receive(0xAA, nowUs);
  for (uint8_t echo : take(4)) device.Receive(echo, nowUs);
  take(1);
  return take(14);
}

struct PolicyCase {
  const char* title;
  VersionsAfter policy;
  Version software, bootLoader;         // before the run
  Version installedSoftware, installedBootLoader;
  Version reportedSoftware, reportedBootLoader;
};

TEST(DeviceAfterUpgrade, AFinishedRunInstallsTheImagesAndTheIdentityTellsThemAsThePolicySays) {
  const std::vector<PolicyCase> cases = {
      {"generation 1, every phase, session", VersionsAfter::SessionCompleted, {3, 3}, {1, 2}, {3, 4}, {1, 4}, {3, 4}, {1, 4}},
      {"generation 2, every phase, blocks", VersionsAfter::BlocksAccepted, {3, 3}, {1, 3}, {3, 4}, {1, 4}, {3, 4}, {1, 4}},
      {"generation 1, every phase, never", VersionsAfter::Never, {3, 3}, {1, 2}, {3, 4}, {1, 4}, {3, 3}, {1, 2}},
      {"BootLoader only, session", VersionsAfter::SessionCompleted, {3, 5}, {1, 2}, {3, 5}, {1, 4}, {3, 5}, {1, 4}},
      {"software only, session", VersionsAfter::SessionCompleted, {3, 3}, {1, 4}, {3, 4}, {1, 4}, {3, 4}, {1, 4}},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.title);
    TestRigOptions o = testing::DeviceWith(c.software, c.bootLoader);
    o.device.versionsAfter = c.policy;
    TestRig rig(o);
    rig.console.QueueKeys("yk");
    ASSERT_EQ(testing::RunWholeUpgrade(rig).exitCode, 0);
    EXPECT_EQ(rig.device.Session().outcome, SessionOutcome::Completed);
    EXPECT_EQ(Text(rig.device.Installed().software), Text(c.installedSoftware));
    EXPECT_EQ(Text(rig.device.Installed().bootLoader), Text(c.installedBootLoader));
    const std::array<uint8_t, 14> expected =
        IdentityReply(c.reportedSoftware, o.device.serialNumber, o.device.spare, c.reportedBootLoader);
    EXPECT_EQ(IdentityAt(rig.device, rig.clock.NowUs() + 1'000'000),
              std::vector<uint8_t>(expected.begin(), expected.end()));
  }
}

// The driver's last closing byte lost: every block was accepted, but the
// session never completed. The device holds nothing new; only the policy
// that reports on accepted blocks says otherwise.
TEST(DeviceAfterUpgrade, ASessionThatNeverCompletedInstallsNothing) {
  size_t toDevice = 0;
  {
    TestRig clean(testing::DeviceWith({3, 3}, {1, 2}));
    clean.console.QueueKeys("yk");
    testing::RunWholeUpgrade(clean);
    toDevice = clean.deviceLink->BytesSent(LinkDirection::ToDevice).size();
  }
  for (const VersionsAfter policy : {VersionsAfter::SessionCompleted, VersionsAfter::BlocksAccepted}) {
    TestRigOptions o = testing::DeviceWith({3, 3}, {1, 2});
    o.device.versionsAfter = policy;
    TestRig rig(o);
    rig.deviceLink->faults.push_back({LinkDirection::ToDevice, toDevice - 1, LinkFaultKind::Drop, std::nullopt});
    rig.console.QueueKeys("yk");
    testing::RunWholeUpgrade(rig);
    EXPECT_NE(rig.device.Session().outcome, SessionOutcome::Completed);
    EXPECT_EQ(Text(rig.device.Installed().software), "3.3");
    EXPECT_EQ(Text(rig.device.Installed().bootLoader), "1.2");
    const bool onBlocks = policy == VersionsAfter::BlocksAccepted;
    EXPECT_EQ(Text(rig.device.Reported().software), onBlocks ? "3.4" : "3.3");
    EXPECT_EQ(Text(rig.device.Reported().bootLoader), onBlocks ? "1.4" : "1.2");
  }
}

// After a BootLoader update the device answers nothing for its busy time,
// then restarts: its port is gone (unlisted, not to be opened, and a port
// opened before stays gone), and comes back with the new versions.
TEST(DeviceAfterUpgrade, BusyAfterTheBootLoaderThenItsPortIsGoneWhileItRestarts) {
  constexpr uint64_t kBusyUs = 100'000'000;
  constexpr uint64_t kRestartUs = 3'000'000;
  TestRigOptions o = testing::DeviceWith({3, 3}, {1, 2});
  o.device.bootBusyUs = kBusyUs;
  o.device.restartUs = kRestartUs;
  TestRig rig(o);
  rig.console.QueueKeys("yk");
  ASSERT_EQ(testing::RunWholeUpgrade(rig).exitCode, 0);
  const uint64_t doneUs = rig.deviceLink->Transcript().back().atUs;  // the last closing byte

  OpenResult before = rig.opener.Open("COM3");
  ASSERT_NE(before.port, nullptr);
  before.port->SetTimeouts(kLinkTimeouts);
  ASSERT_EQ(before.port->Write(std::vector<uint8_t>{0xAA}).written, 1U);
  EXPECT_EQ(before.port->ReadOne(10'000).count, 0U) << "busy: the probe goes unanswered";
  EXPECT_FALSE(before.port->IsGone());

  rig.clock.AdvanceTo(doneUs + kBusyUs + 1);
  EXPECT_TRUE(before.port->IsGone());
  EXPECT_TRUE(rig.opener.Visible().empty());
  EXPECT_EQ(rig.opener.Open("COM3").error, OpenError::NotFound);

  rig.clock.AdvanceTo(doneUs + kBusyUs + kRestartUs + 1);
  EXPECT_TRUE(before.port->IsGone());
  before.port.reset();
  ASSERT_EQ(rig.opener.Visible().size(), 1U);
  OpenResult after = rig.opener.Open("COM3");
  ASSERT_NE(after.port, nullptr);
  after.port->SetTimeouts(kLinkTimeouts);
  after.port->Write(std::vector<uint8_t>{0xAA});
  std::vector<uint8_t> hello;
  for (int i = 0; i < 3; ++i) hello.push_back(after.port->ReadOne(1000).byte);
  EXPECT_EQ(hello, (std::vector<uint8_t>{0x55, 0xAA, 0x99}));
  EXPECT_EQ(rig.device.RestartsBy(rig.clock.NowUs()), 1U);
}

}  // namespace
}  // namespace zr90::sim
