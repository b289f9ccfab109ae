// The in-process seam: virtual clock, virtual ports and their link faults,
// the port list with ports that come and go, the scripted console and the
// rig that wires them into an UpgradeState.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/rig/test_rig.h"

namespace zr90::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// The tick starts two short of the 32-bit wrap and the wall clock at 10:59:58, so 3 ms take the
// tick from 0xFFFFFFFE to 1, and the next 5 s bring the wall time to 11:00:03.
TEST(VirtualClockTest, TickWrapsAndWallTimeCrossesTheHour) {
  VirtualClock clock(0xFFFFFFFFu - 1, {10, 59, 58});
  EXPECT_EQ(clock.TickMs(), 0xFFFFFFFEu);
  clock.SleepMs(3);
  EXPECT_EQ(clock.TickMs(), 1u);
  EXPECT_EQ(clock.TickMs() - 0xFFFFFFFEu, 3u);  // unsigned difference survives the wrap
  clock.Advance(5'000'000);
  const LocalMinuteSecond t = clock.LocalTime();
  EXPECT_EQ(t.minute, 0);
  EXPECT_EQ(t.second, 3);
}

// WaitWithoutEnd throws instead of blocking and remembers the virtual time it was entered at, here
// the 1234 us advanced before.
TEST(VirtualClockTest, EndlessWaitThrowsAndIsRecorded) {
  VirtualClock clock;
  clock.Advance(1234);
  EXPECT_THROW(clock.WaitWithoutEnd(), EndlessWait);
  EXPECT_TRUE(clock.EnteredEndlessWait());
  EXPECT_EQ(clock.EndlessWaitAtUs(), 1234u);
}

// With a 10 ms limit, PauseBriefly moves 1 ms, and a 60 s sleep throws with the clock stopped
// exactly at the limit rather than past it.
TEST(VirtualClockTest, TimeLimitStopsRunawayWaits) {
  VirtualClock clock;
  clock.SetTimeLimitUs(10'000);
  clock.PauseBriefly();
  EXPECT_EQ(clock.NowUs(), 1000u);
  EXPECT_THROW(clock.SleepMs(60'000), VirtualTimeExhausted);
  EXPECT_EQ(clock.NowUs(), 10'000u);
}

// Each test gets one device reachable as COM3 answering after 500 us, and link, the SimLink whose
// faults and write limits the tests set.
class PortFixture : public ::testing::Test {
 protected:
  PortFixture() : opener(clock), link(&opener.AddDevicePort("COM3", "COM3", device)) {
    device.MutableConfig().latencyUs = 500;
  }
  // Adds a non-fatal failure and returns null when COM3 does not open; otherwise the port comes
  // back with timeouts t applied.
  std::unique_ptr<SerialPort> Open(const CommTimeouts& t = kLinkTimeouts) {
    OpenResult r = opener.Open("COM3");
    EXPECT_TRUE(r.port);
    if (r.port) r.port->SetTimeouts(t);
    return std::move(r.port);
  }
  // True only when the write succeeded and took every byte, so a partial write counts as a
  // failure.
  static bool Send(SerialPort& port, Bytes bytes) {
    const WriteResult w = port.Write(bytes);
    return w.ok && w.written == bytes.size();
  }

  VirtualClock clock;
  Zr90Device device;
  SimOpener opener;
  SimLink* link;
};

// The 0xAA probe draws the answer 0x55, 0xAA, 0x99, due 5 ms after sending; the empty reads take
// time from 0 to 1 ms and from 1 to 3 ms, then the answer arrives at 5 ms.
TEST_F(PortFixture, ReadMovesTimeToTheAnswerOrToTheEndOfTheWait) {
  device.MutableConfig().latencyUs = 5000;
  auto port = Open();
  ASSERT_TRUE(Send(*port, {0xAA}));
  ReadResult r = port->ReadOne(0);
  EXPECT_EQ(r.count, 0u);
  EXPECT_EQ(clock.NowUs(), 1000u);  // an empty read always lets 1 ms pass
  r = port->ReadOne(2);
  EXPECT_EQ(r.count, 0u);
  EXPECT_EQ(clock.NowUs(), 3000u);
  r = port->ReadOne(100);
  EXPECT_EQ(r.count, 1u);
  EXPECT_EQ(r.byte, 0x55);
  EXPECT_EQ(clock.NowUs(), 5000u);  // exactly when it came, not the end of the wait
  // The rest of the answer is already in, so these reads take no time.
  EXPECT_EQ(port->ReadOne(5).byte, 0xAA);
  EXPECT_EQ(port->ReadOne(5).byte, 0x99);
  EXPECT_EQ(clock.NowUs(), 5000u);
  // Nothing more comes, so the whole wait passes: 5 ms plus 250 ms gives 255'000 us.
  r = port->ReadOne(250);
  EXPECT_EQ(r.count, 0u);
  EXPECT_EQ(clock.NowUs(), 255'000u);
}

TEST_F(PortFixture, ReadWithinTheWaitTakesTheAnswerWhenItComes) {
  auto port = Open();
  // Latency is raised after opening; the read still returns at 40 ms, well inside its 60 s wait.
  device.MutableConfig().latencyUs = 40'000;
  Send(*port, {0xAA});
  const ReadResult r = port->ReadOne(60'000);
  EXPECT_EQ(r.byte, 0x55);
  EXPECT_EQ(clock.NowUs(), 40'000u);
}

TEST_F(PortFixture, ConfiguredWaitsNeverDeadlock) {
  auto search = Open(kSearchTimeouts);
  EXPECT_EQ(search->ReadOne(kWaitAsConfigured).count, 0u);
  EXPECT_EQ(clock.NowUs(), 1'000'000u);  // an endless read comes back after 1 s
  search.reset();
  auto linkPort = Open(kLinkTimeouts);
  // With link timeouts the configured wait ends after only 1 ms, hence 1'001'000 us.
  EXPECT_EQ(linkPort->ReadOne(kWaitAsConfigured).count, 0u);
  EXPECT_EQ(clock.NowUs(), 1'001'000u);
}

TEST_F(PortFixture, PartialAndFailingWrites) {
  auto port = Open();
  // Each call takes at most 100 bytes, so 100 of the 256 go out and the call still reports
  // success.
  link->writes.maxBytesPerCall = 100;
  const Bytes block(256, 0x00);
  WriteResult w = port->Write(block);
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.written, 100u);

  // The next two calls fail after putting 10 bytes each on the line, report code 21 and cost time;
  // the call after them is back to 100 bytes, giving 220 bytes in all.
  link->writes.failingCalls = 2;
  link->writes.failedCallTakes = 10;
  const uint64_t before = clock.NowUs();
  w = port->Write(block);
  EXPECT_FALSE(w.ok);
  EXPECT_EQ(w.written, 10u);
  EXPECT_EQ(port->LastErrorCode(), 21u);
  EXPECT_GT(clock.NowUs(), before);  // a failed write takes time
  port->Write(block);
  w = port->Write(block);
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(link->BytesSent(LinkDirection::ToDevice).size(), 100u + 10u + 10u + 100u);
}

TEST_F(PortFixture, ConfigurationFailuresOnDemand) {
  // Only the link timeouts fail, with 31 as the reported code; the search timeouts and the line
  // setup still succeed until failConfigureLine is set.
  link->failLinkTimeouts = true;
  link->configErrorCode = 31;
  OpenResult r = opener.Open("COM3");
  ASSERT_TRUE(r.port);
  EXPECT_TRUE(r.port->SetTimeouts(kSearchTimeouts));
  EXPECT_FALSE(r.port->SetTimeouts(kLinkTimeouts));
  EXPECT_EQ(r.port->LastErrorCode(), 31u);
  EXPECT_TRUE(r.port->ConfigureLine(115200));
  link->failConfigureLine = true;
  EXPECT_FALSE(r.port->ConfigureLine(115200));
}

TEST_F(PortFixture, PulledCableFailsWritesAndEmptiesReadsAtOnce) {
  auto port = Open();
  Send(*port, {0xAA});
  // Once the cable is pulled a 60 s read comes back empty within 1 ms, writes fail, and after the
  // port is closed COM3 no longer opens.
  link->PullCable();
  EXPECT_TRUE(port->IsGone());
  const uint64_t before = clock.NowUs();
  EXPECT_EQ(port->ReadOne(60'000).count, 0u);
  EXPECT_LE(clock.NowUs() - before, 1000u);
  EXPECT_FALSE(port->Write(Bytes{0xAA}).ok);
  port.reset();
  EXPECT_EQ(opener.Open("COM3").error, OpenError::NotFound);
}

// One fault, in one direction at a 0-based byte index, of one kind with an optional byte, and what
// the tool reads back after one 0xAA probe.
struct LinkFaultCase {
  const char* name;
  LinkFault fault;
  Bytes toolSees;  // the answer to one probe
};

class LinkFaults : public PortFixture, public ::testing::WithParamInterface<LinkFaultCase> {};

TEST_P(LinkFaults, AnswerToAProbe) {
  const LinkFaultCase& c = GetParam();
  link->faults.push_back(c.fault);
  auto port = Open();
  Send(*port, {0xAA});
  Bytes seen;
  for (int i = 0; i < 6; ++i) {
    const ReadResult r = port->ReadOne(100);
    if (r.count == 1) seen.push_back(r.byte);
  }
  EXPECT_EQ(seen, c.toolSees) << c.name;
}

using D = LinkDirection;
using K = LinkFaultKind;
// Worked from the plain answer 0x55, 0xAA, 0x99: index 99 lies past it so nothing changes; Drop at
// 1 removes 0xAA; Insert at 1 puts 0x07 before 0xAA; SilentFrom 1 and GoneFrom 2 keep only the
// bytes before the index; a dropped or changed probe draws no answer, and a doubled one draws six
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkFaults,
    ::testing::Values(
        LinkFaultCase{"none", {D::ToTool, 99, K::Drop, {}}, {0x55, 0xAA, 0x99}},
        LinkFaultCase{"drop", {D::ToTool, 1, K::Drop, {}}, {0x55, 0x99}},
        LinkFaultCase{"change", {D::ToTool, 2, K::Change, {}}, {0x55, 0xAA, 0xC3}},
        LinkFaultCase{"change_to", {D::ToTool, 2, K::Change, 0x98}, {0x55, 0xAA, 0x98}},
        LinkFaultCase{"duplicate", {D::ToTool, 0, K::Duplicate, {}}, {0x55, 0x55, 0xAA, 0x99}},
        LinkFaultCase{"insert", {D::ToTool, 1, K::Insert, 0x07}, {0x55, 0x07, 0xAA, 0x99}},
        LinkFaultCase{"silent", {D::ToTool, 1, K::SilentFrom, {}}, {0x55}},
        LinkFaultCase{"gone", {D::ToTool, 2, K::GoneFrom, {}}, {0x55, 0xAA}},
        LinkFaultCase{"probe_dropped", {D::ToDevice, 0, K::Drop, {}}, {}},
        LinkFaultCase{"probe_changed", {D::ToDevice, 0, K::Change, {}}, {}},
        LinkFaultCase{"probe_doubled", {D::ToDevice, 0, K::Duplicate, {}},
                      {0x55, 0xAA, 0x99, 0x3A, 0xC5, 0x5C}}),
    [](const ::testing::TestParamInfo<LinkFaultCase>& p) { return std::string(p.param.name); });

// Only the answer byte that was read enters the transcript, stamped at the 500 us latency; the
// text gives seconds to six places, > for bytes to the device and < for bytes to the tool.
TEST_F(PortFixture, TranscriptHasBothDirectionsWithTimes) {
  auto port = Open();
  Send(*port, {0xAA});
  port->ReadOne(10);
  const auto& t = link->Transcript();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].direction, LinkDirection::ToDevice);
  EXPECT_EQ(t[1].direction, LinkDirection::ToTool);
  EXPECT_EQ(t[1].atUs, 500u);
  EXPECT_EQ(link->TranscriptText(), "     0.000000 > AA\n     0.000500 < 55\n");
}

TEST_F(PortFixture, DiscardDropsOnlyWhatHasArrived) {
  auto port = Open();
  device.MutableConfig().latencyUs = 0;
  device.MutableConfig().baud = 115200;
  Send(*port, {0xAA});
  clock.Advance(200);  // 55 is in (at 192 us), AA and 99 are still on the line
  // Only 0x55 has arrived, so only it is thrown away and the next read still gets 0xAA.
  port->DiscardPending();
  EXPECT_EQ(port->ReadOne(1).byte, 0xAA);
}

TEST(SimOpenerTest, PortKindsOrderExclusivityAndLatePorts) {
  VirtualClock clock;
  Zr90Device device;
  SimOpener opener(clock);
  SimPortLister lister(opener);
  opener.AddPort("COM1", "COM1", PortKind::Busy);
  opener.AddPort("COM2", "COM2", PortKind::PermissionDenied);
  opener.AddPort("COM4", "COM4", PortKind::Absent);
  opener.AddSilentPort("COM5", "COM5");
  opener.AddDevicePort("COM10", "\\\\.\\COM10", device, 3'000'000);

  // Before COM10 appears, four of the added ports are listed.
  ASSERT_EQ(lister.ListPorts().size(), 4u);
  EXPECT_EQ(opener.Open("COM1").error, OpenError::Busy);
  EXPECT_EQ(opener.Open("COM2").error, OpenError::PermissionDenied);
  EXPECT_EQ(opener.Open("COM4").error, OpenError::NotFound);
  EXPECT_EQ(opener.Open("COM9").error, OpenError::NotFound);
  EXPECT_EQ(opener.Open("\\\\.\\COM10").error, OpenError::NotFound);  // not plugged in yet

  OpenResult silent = opener.Open("COM5");
  ASSERT_TRUE(silent.port);
  EXPECT_EQ(opener.Open("COM5").error, OpenError::Busy);  // no sharing
  silent.port->SetTimeouts(kSearchTimeouts);
  silent.port->Write(Bytes{0xAA});
  EXPECT_EQ(silent.port->ReadOne(kWaitAsConfigured).count, 0u);
  silent.port.reset();
  EXPECT_TRUE(opener.Open("COM5").port);

  // The 1 s of the silent read plus these 2 s carry the clock to 3'000'000 us, the value given
  // with COM10, which is then listed last with its full path.
  clock.Advance(2'000'000);
  const auto ports = lister.ListPorts();
  ASSERT_EQ(ports.size(), 5u);
  EXPECT_EQ(ports.back().name, "COM10");
  EXPECT_EQ(ports.back().path, "\\\\.\\COM10");
  EXPECT_TRUE(opener.Open("\\\\.\\COM10").port);

  // Removal is set 1 us ahead and takes effect once the clock gets there.
  opener.RemovePortAt("COM5", clock.NowUs() + 1);
  clock.Advance(1);
  EXPECT_EQ(lister.ListPorts().size(), 4u);
  // Every Open call above counts as an attempt, failed ones included: nine in all.
  EXPECT_EQ(opener.OpenAttempts().size(), 9u);
}

TEST(ScriptedConsoleTest, KeysThenEndOfInput) {
  ScriptedConsole console;
  console.QueueKeys("xY");
  console.Write("a");
  console.Write("b\n");
  EXPECT_EQ(console.ReadKey(), 'x');
  EXPECT_EQ(console.ReadKey(), 'Y');
  // Once the queued keys are used up, ReadKey returns -1, and that read still counts.
  EXPECT_EQ(console.ReadKey(), -1);
  EXPECT_EQ(console.Output(), "ab\n");
  EXPECT_EQ(console.KeyReads(), 3);
}

TEST(ScriptedConsoleTest, EachWriteKeepsItsVirtualTimeAndEveryUseIsSeen) {
  VirtualClock clock;
  ScriptedConsole console(&clock);
  int uses = 0;
  console.OnEachUse([&] { ++uses; });
  console.Write("Phase-1\n");
  clock.Advance(2'500);
  console.Write("Updated 5%\n");
  console.QueueKeys("q");
  console.ReadKey();
  console.ReadKey();
  ASSERT_EQ(console.Chunks().size(), 2u);
  EXPECT_EQ(console.Chunks()[0].atUs, 0u);
  EXPECT_EQ(console.Chunks()[0].text, "Phase-1\n");
  EXPECT_EQ(console.Chunks()[1].atUs, 2'500u);
  EXPECT_EQ(console.Chunks()[1].text, "Updated 5%\n");
  EXPECT_EQ(uses, 4);  // two writes, two key reads (the second at the end of input)
}

TEST(TestRigTest, StateIsWiredAndTheDevicePortAnswers) {
  TestRig rig;
  EXPECT_EQ(rig.state.platform.clock, &rig.clock);
  EXPECT_EQ(rig.state.platform.console, &rig.console);
  EXPECT_EQ(rig.state.platform.opener, &rig.opener);
  EXPECT_EQ(rig.state.platform.ports, &rig.lister);
  EXPECT_EQ(rig.state.platform.program, &rig.program);
  // The log path lies in the rig's work folder, and LogText reads back what was written to that
  // file.
  EXPECT_EQ(rig.state.options.logPath, (rig.WorkDir() / "Log.txt").string());
  rig.OpenDevicePort();
  ASSERT_TRUE(rig.state.link.portHandle);
  rig.state.link.portHandle->Write(Bytes{0xAA});
  // The port the rig opens reaches the simulated device, which answers the probe with 0x55.
  EXPECT_EQ(rig.state.link.portHandle->ReadOne(10).byte, 0x55);

  std::FILE* log = std::fopen(rig.state.options.logPath.c_str(), "w");
  ASSERT_NE(log, nullptr);
  std::fputs("hello", log);
  std::fclose(log);
  EXPECT_EQ(rig.LogText(), "hello");
}

TEST(TestRigTest, ImageSetsAreDeterministicWithTheirShapes) {
  TestImageParams p;
  p.languageByte = 2;
  p.appTransferSize = 5 * 256;
  p.appExtraBytes = 100;
  // Two builds from the same parameters give the same app bytes, while a changed seed gives other
  // ones.
  const auto a = MakeTestImageSet(p);
  const auto b = MakeTestImageSet(p);
  EXPECT_EQ(a->app, b->app);
  EXPECT_EQ(a->set.sections[1].data[kLanguageByteOffset], 2);
  EXPECT_EQ(a->set.sections[1].length, 27);
  EXPECT_EQ(a->set.sections[2].length, 0);
  EXPECT_EQ(a->set.sections[3].flashAddress, 0x12000u);
  EXPECT_EQ(a->set.sections[3].transferMode, 1);
  // The app data holds the transfer size plus appExtraBytes, 5 * 256 + 100 = 1380 bytes, while
  // transferSize stays at the whole blocks.
  EXPECT_EQ(a->set.app.data.size(), 5u * 256 + 100);
  EXPECT_EQ(a->set.app.transferSize, 5 * 256);
  EXPECT_EQ(a->set.bootLoader.version, 0x0104u);
  p.seed = 8;
  EXPECT_NE(MakeTestImageSet(p)->app, a->app);
}

}  // namespace
}  // namespace zr90::sim
