// Whole runs against the simulated ZR90 on the virtual clock: the complete
// upgrade in both generations with byte-exact delivery, the phase framing in
// every combination of needed phases, and the endings with a key press.
#include <gtest/gtest.h>

#include "tests/rig/run_fixture.h"

namespace zr90 {
namespace {

using sim::FramingKind;
using sim::SessionOutcome;
using sim::TestRig;
using testing::DeviceWith;
using testing::RunWholeUpgrade;

// Keeps only the byte of each framing record the simulated device logged, in arrival order, so a
// run's whole phase sequence compares against one literal vector.
std::vector<uint8_t> FramingBytes(const TestRig& rig) {
  std::vector<uint8_t> bytes;
  for (const sim::FramingByte& framing : rig.device.Session().framing) bytes.push_back(framing.byte);
  return bytes;
}

// Each of the four sections must be opened at the address and transfer mode from the shared
// tables. Sections 0, 1 and 3 must carry the image data, and section 2 no data but a fixed
// nine-byte header. Section 0's content is skipped in engineering runs. The App is compared with
// only its first transferSize bytes, the part that is sent.
void ExpectImagesDelivered(const TestRig& rig, bool engineering = false) {
  const sim::SessionRecord& session = rig.device.Session();
  const ImageSet& images = rig.Images();
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(session.sections[i].opened) << i;
    EXPECT_EQ(session.sections[i].flashAddress, kSectionFlashAddress[i]) << i;
    EXPECT_EQ(session.sections[i].mode, kSectionTransferMode[i]) << i;
  }
  if (!engineering) {
    EXPECT_EQ(session.sections[0].data, testing::Bytes(images.sections[0].data));
  }
  EXPECT_EQ(session.sections[1].data, testing::Bytes(images.sections[1].data));
  EXPECT_TRUE(session.sections[2].data.empty());
  EXPECT_EQ(session.sections[2].header,
            (std::vector<uint8_t>{0, 0, 0, 0, 0x00, 0x00, 0x20, 0x00, 0x00}));
  EXPECT_EQ(session.sections[3].data, testing::Bytes(images.sections[3].data));
  EXPECT_TRUE(session.sectionsEnded);
  EXPECT_EQ(session.app, testing::Bytes(images.app.data.first(static_cast<size_t>(images.app.transferSize))));
}

class FullUpgrade : public ::testing::TestWithParam<int> {};

TEST_P(FullUpgrade, DeliversEveryImageByteExactAndEndsWithAKeyPress) {
  const int generation = GetParam();
  TestRig rig(DeviceWith({3, 3}, {1, static_cast<uint8_t>(generation == 1 ? 2 : 3)}));
  rig.console.QueueKeys("Yq");
  const testing::RunOutcome run = RunWholeUpgrade(rig);

  ASSERT_FALSE(run.endlessWait) << run.console;
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(rig.state.device.ProtocolGeneration, generation);
  EXPECT_EQ(rig.device.Session().outcome, SessionOutcome::Completed);
  ExpectImagesDelivered(rig);
  const ImageSet& images = rig.Images();
  EXPECT_EQ(rig.device.Session().bootLoader,
            testing::Bytes(images.bootLoader.data.first(static_cast<size_t>(images.bootLoader.transferSize))));
  // Software 3.3 and BootLoader 1.2 or 1.3 are both below the carried 3.4 and 1.4, so all three
  // phases run. Each opens with its phase byte and closes with BYTE_DONE.
  EXPECT_EQ(FramingBytes(rig),
            (std::vector<uint8_t>{PHASE_SPI, BYTE_DONE, PHASE_APP, BYTE_DONE, PHASE_BOOT, BYTE_DONE}));
  EXPECT_EQ(rig.console.KeysLeft(), 0u);  // the final key press was taken

  // Everything printed went to the log as well (no console-only line here),
  // and the run closes with the two closing texts and no pressAnyKey line.
  EXPECT_EQ(run.console, run.log);
  EXPECT_NE(run.log.find("Phase-1\nUpdated 0%\n"), std::string::npos);
  EXPECT_NE(run.log.find("Phase-2\n"), std::string::npos);
  EXPECT_NE(run.log.find("Phase-3\n"), std::string::npos);
  const std::string closing =
      "\n\nZR90 is updating now.The progress is shown on the ZR90 screen. \n"
      "Do not shut down PC or disconnect the USB cable.\n"
      "After completion,press any key to close the upgrade software.\n";
  // Comparing the suffix, not just searching for it, proves nothing is printed after the closing
  // texts.
  EXPECT_EQ(run.log.substr(run.log.size() - closing.size()), closing);
  EXPECT_EQ(run.log.find("Press any key"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, FullUpgrade, ::testing::Values(1, 2));

TEST(FullUpgrade, WaitsForTheDeviceToWriteItsBootLoader) {
  // 46,600 bytes would give 105 s; the test images' 512 bytes give
  // 512 / 466 + 5 = 6.0987 s, so the wait ends at the first whole
  // millisecond past 6098.7 ms after the last byte.
  TestRig rig(DeviceWith({3, 3}, {1, 3}));
  rig.console.QueueKeys("Y");
  const testing::RunOutcome run = RunWholeUpgrade(rig);
  ASSERT_FALSE(run.endlessWait);
  const auto& transcript = rig.deviceLink->Transcript();
  ASSERT_FALSE(transcript.empty());
  // The wait is measured from the last entry in the link transcript to the virtual clock's time
  // when the run returns.
  const uint64_t lastByteUs = transcript.back().atUs;
  // The lower bound is the 6098.7 ms from the comment above. The upper bound leaves about 2.3 ms
  // for rounding up and the clock's steps.
  EXPECT_GE(rig.clock.NowUs() - lastByteUs, 6'098'700u);
  EXPECT_LT(rig.clock.NowUs() - lastByteUs, 6'101'000u);
}

// The expected framing bytes for one set of needed phases. The flag says whether the log must end
// with the Press any key line, which the cases show only when no BootLoader is written.
struct FramingCase {
  const char* name;
  sim::Version software;
  sim::Version bootLoader;
  std::vector<uint8_t> framing;
  bool pressAnyKeyLine;
};

TEST(PhaseFraming, EveryCombinationOfNeededPhases) {
  // Device software 3.5 is above the carried 3.4, so the first case sends SKIP bytes without any
  // BYTE_DONE. Software 3.4 equals the carried version, which still counts as needed.
  const FramingCase cases[] = {
      {"only the BootLoader is newer", {3, 5}, {1, 3}, {SKIP_SPI, SKIP_APP, PHASE_BOOT, BYTE_DONE}, false},
      {"only the software", {3, 4}, {1, 4}, {PHASE_SPI, BYTE_DONE, PHASE_APP, BYTE_DONE, SKIP_BOOT}, true},
      {"both", {3, 3}, {1, 3}, {PHASE_SPI, BYTE_DONE, PHASE_APP, BYTE_DONE, PHASE_BOOT, BYTE_DONE}, false},
  };
  for (const FramingCase& c : cases) {
    TestRig rig(DeviceWith(c.software, c.bootLoader));
    rig.console.QueueKeys("y");
    const testing::RunOutcome run = RunWholeUpgrade(rig);
    ASSERT_FALSE(run.endlessWait) << c.name << "\n" << run.console;
    EXPECT_EQ(FramingBytes(rig), c.framing) << c.name;
    EXPECT_NE(run.log.find("Phase-1\n"), std::string::npos) << c.name;  // printed whether or not it runs
    EXPECT_EQ(run.log.ends_with("Press any key to close Upgrade Software\n"), c.pressAnyKeyLine) << c.name;
    // Exactly two reads in every case: the 'y', then the final press, which is read although the
    // queue is by then empty.
    EXPECT_EQ(rig.console.KeyReads(), 2) << c.name;  // the question and the final key press
  }
}

// With software 3.5 neither software phase runs, so progress spans the BootLoader transfer alone:
// its total is that transferSize and its base is 0.
TEST(PhaseFraming, OnlyBootLoaderCountsAloneInProgress) {
  TestRig rig(DeviceWith({3, 5}, {1, 3}));
  rig.console.QueueKeys("y");
  RunWholeUpgrade(rig);
  EXPECT_FLOAT_EQ(rig.state.progress.progressTotal, static_cast<float>(rig.Images().bootLoader.transferSize));
  EXPECT_FLOAT_EQ(rig.state.progress.progressBase, 0.0f);
}

struct DecisionCase {
  const char* name;
  const char* keys;
  uint8_t decisionByte;
  const char* echoes;  // the "\n%c\n" lines in order
};

// Device 3.3 with BootLoader 1.4 needs only software. Keys other than y/Y, n/N and upper-case E
// re-ask the question. 'E' sends 0x00 rather than BYTE_FAIL, and ended input sends BYTE_FAIL.
TEST(Decision, KeysAndTheByteSent) {
  const DecisionCase cases[] = {
      {"yes", "y", BYTE_OK, "y"},
      {"no", "N", BYTE_FAIL, "N"},
      {"other keys ask again", "xey", BYTE_OK, "xey"},
      {"upper-case E leaves with 0", "E", 0x00, "E"},
      {"end of input counts as no", "", BYTE_FAIL, ""},
  };
  for (const DecisionCase& c : cases) {
    TestRig rig(DeviceWith({3, 3}, {1, 4}));
    rig.console.QueueKeys(c.keys);
    const testing::RunOutcome run = RunWholeUpgrade(rig);
    ASSERT_FALSE(run.endlessWait) << c.name;
    ASSERT_TRUE(rig.device.Session().decision.has_value()) << c.name;
    EXPECT_EQ(*rig.device.Session().decision, c.decisionByte) << c.name;
    // Each key is echoed on its own line after its own copy of the question.
    std::string expectedEchoes;
    for (const char* key = c.echoes; *key != '\0'; ++key) {
      expectedEchoes += "\nPlease press 'Y' to update or press 'N' to not update \n\n";
      expectedEchoes += *key;
      expectedEchoes += "\n";
    }
    if (c.decisionByte != BYTE_OK) {
      // When input ended before any key, the question is printed once more with no echo after it.
      if (std::string(c.echoes).empty()) {
        expectedEchoes += "\nPlease press 'Y' to update or press 'N' to not update \n";
      }
      // No authentication and no phase byte after a no.
      EXPECT_TRUE(rig.device.Session().framing.empty()) << c.name;
      EXPECT_NE(run.log.find(expectedEchoes + "Press any key to close Upgrade Software\n"), std::string::npos)
          << c.name << "\n" << run.log;
    } else {
      // A yes is followed directly by Start Update!! and the first phase heading at 0%.
      EXPECT_NE(run.log.find(expectedEchoes + "\nStart Update!!\nPhase-1\nUpdated 0%\n"), std::string::npos)
          << c.name << "\n" << run.log;
    }
  }
}

// BootLoader 1.3 is below the carried 1.4, so a no prints no Press any key line, yet the 'k' is
// still read.
TEST(Decision, DeclineWhileBootLoaderNeededPrintsNoPressAnyKeyButTakesAKey) {
  TestRig rig(DeviceWith({3, 3}, {1, 3}));
  rig.console.QueueKeys("nk");
  const testing::RunOutcome run = RunWholeUpgrade(rig);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.log.find("Press any key"), std::string::npos);
  EXPECT_EQ(rig.console.KeysLeft(), 0u);
  EXPECT_FALSE(rig.deviceLink->IsOpen());  // the port was closed before the key
}

// 3.5 is above the carried software and 1.4 only equals the carried BootLoader, so nothing is
// needed. BYTE_FAIL is sent without a question, and the single key read is the final one.
TEST(Decision, LatestSoftwareSendsNoAndAsksNothing) {
  TestRig rig(DeviceWith({3, 5}, {1, 4}));
  const testing::RunOutcome run = RunWholeUpgrade(rig);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(*rig.device.Session().decision, BYTE_FAIL);
  EXPECT_EQ(run.log.find("Please press"), std::string::npos);
  EXPECT_NE(run.log.find(" //======================================================//\n"
                         "ZR90 have the latest software!!  \n"
                         "Press any key to close Upgrade Software\n"),
            std::string::npos)
      << run.log;
  EXPECT_EQ(rig.console.KeyReads(), 1);
}

// A BYTE_FAIL final authentication status stops the run before any phase byte. Legalize Error!!!!!
// reaches the console only, while ErrorCode_12 is the log's last line.
TEST(Authentication, FailureEndsWithErrorCode12AndAKeyPress) {
  sim::TestRigOptions options = DeviceWith({3, 3}, {1, 3});
  options.device.faults.finalStatus = BYTE_FAIL;
  TestRig rig(options);
  rig.console.QueueKeys("y");
  const testing::RunOutcome run = RunWholeUpgrade(rig);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(rig.device.Session().framing.empty());
  EXPECT_TRUE(run.log.ends_with("Updated 0%\nErrorCode_12\n")) << run.log;  // BootLoader needed: no pressAnyKey
  EXPECT_NE(run.console.find("Legalize Error!!!!!\n"), std::string::npos);
  EXPECT_EQ(run.log.find("Legalize"), std::string::npos);
}

}  // namespace
}  // namespace zr90
