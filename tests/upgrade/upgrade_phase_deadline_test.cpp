// A batch run's phase deadline on the virtual clock: a device that answers
// each block just before five minutes has each block accepted, yet its phase
// ends at the deadline as on a pulled cable; the default run never arms it
// and waits for the same device; a healthy run stays far inside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "handshake/generation_rules.h"
#include "link/discovery.h"
#include "tests/rig/phase_fixture.h"
#include "transfer/phase_deadline.h"

namespace zr90 {
namespace {

using testing::Ended;
using testing::Harness;
using testing::RunRecorded;

constexpr uint64_t kUsPerSecond = 1'000'000;
constexpr uint64_t kJustUnderFiveMinutesUs = 299 * kUsPerSecond;
// A read sleeps no further than a millisecond past the deadline, counted
// in whole milliseconds of the tick counter.
constexpr uint64_t kReadsOvershootUs = 5000;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

uint64_t DeadlineUs(const Harness& h, UpgradePhase phase, int generation) {
  const GenerationRules& rules = RulesFor(static_cast<uint8_t>(generation));
  return PhaseDeadlineMs(WorkOfPhase(h.rig.Images(), phase, rules), kSearchBaudRate) * 1000;
}

// When the tool sent the phase's marker: the deadline counts from there.
uint64_t MarkerSentUs(const Harness& h, uint8_t marker) {
  for (const sim::TranscriptEntry& e : h.rig.deviceLink->Transcript()) {
    if (e.direction == sim::LinkDirection::ToDevice && e.byte == marker) return e.atUs;
  }
  ADD_FAILURE() << "no marker " << int{marker};
  return 0;
}

// The record's duration of one phase, in milliseconds.
uint64_t PhaseDurationMs(const std::string& record, int phase) {
  const size_t at = record.find("\"phase\":" + std::to_string(phase) + ",");
  const std::string key = "\"duration_ms\":";
  const size_t duration = record.find(key, at);
  if (at == std::string::npos || duration == std::string::npos) return UINT64_MAX;
  return std::stoull(record.substr(duration + key.size()));
}

struct SlowDeviceCase {
  const char* name;
  UpgradePhase phase;
  uint8_t marker;
  sim::TestImageParams images;
};

// The carried release's image section (5,801 blocks: 20 days at 299 s a
// block) or BootLoader (148 blocks); the rig's small images elsewhere.
sim::TestImageParams CarriedSize(UpgradePhase phase) {
  sim::TestImageParams params;
  if (phase == UpgradePhase::kSpi) params.imageSectionLength = 1'485'056;
  if (phase == UpgradePhase::kBoot) params.bootTransferSize = 37'888;
  return params;
}

// Generation 1 waits for each block's sum without a limit of its own; a
// batch run's five minutes of silence never pass at 299 s a block.
TEST(BatchPhaseDeadline, ADeviceAnsweringEachBlockJustInsideFiveMinutesEndsAtTheDeadline) {
  const SlowDeviceCase cases[] = {
      {"SPI, the carried release's image section", UpgradePhase::kSpi, PHASE_SPI, CarriedSize(UpgradePhase::kSpi)},
      {"App", UpgradePhase::kApp, PHASE_APP, {}},
      {"BootLoader, the carried release's", UpgradePhase::kBoot, PHASE_BOOT, CarriedSize(UpgradePhase::kBoot)},
  };
  for (const SlowDeviceCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::TestRigOptions options = testing::BothNeeded(1);
    options.images = c.images;
    const size_t phase = static_cast<size_t>(PhaseNumber(c.phase));
    options.device.faults.sumDelayUs[phase] = kJustUnderFiveMinutesUs;
    Harness h(options, 24 * 3600 * kUsPerSecond);
    const Ended run = RunRecorded(h, true);

    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.record, "\"outcome\":\"cable_pulled\",\"failure_reason\":\"phase_deadline\"")) << run.record;
    // As on a pulled cable: the time-out line once, the phase's error line last.
    EXPECT_EQ(testing::Count(run.log, "ErrorCode_13"), 1u) << run.log;
    EXPECT_TRUE(run.log.ends_with(testing::PhaseErrorLine(static_cast<int>(phase)))) << run.log;
    EXPECT_FALSE(h.rig.state.link.portHandle);

    // Every block the device answered was accepted; the deadline cut the
    // wait for the next one's sum.
    const sim::PhaseCounters& counted = h.rig.device.Session().counters[phase];
    EXPECT_GE(counted.accepted, 1u);
    EXPECT_EQ(counted.rejected, 0u);
    EXPECT_EQ(counted.attempts, counted.accepted + 1);

    // Ended at the deadline, counted from the phase's marker.
    const uint64_t deadlineUs = DeadlineUs(h, c.phase, 1);
    const uint64_t phaseTookUs = h.rig.clock.NowUs() - MarkerSentUs(h, c.marker);
    EXPECT_GE(phaseTookUs, deadlineUs);
    EXPECT_LE(phaseTookUs, deadlineUs + kReadsOvershootUs);
  }
}

// A minute past five and the per-read rule, not the deadline, ends the same
// batch run: the deadline never tightens the five-minute waits.
TEST(BatchPhaseDeadline, PastFiveMinutesOfSilenceTheReadsOwnRuleEndsTheRunFirst) {
  sim::TestRigOptions options = testing::BothNeeded(1);
  options.device.faults.sumDelayUs[1] = 301 * kUsPerSecond;
  Harness h(options);
  const Ended run = RunRecorded(h, true);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.record, "\"outcome\":\"cable_pulled\",\"failure_reason\":null")) << run.record;
  EXPECT_EQ(h.rig.device.Session().counters[1].accepted, 0u);
  EXPECT_LT(h.rig.clock.NowUs() - MarkerSentUs(h, PHASE_SPI), DeadlineUs(h, UpgradePhase::kSpi, 1));
}

// The default run has no deadline: it waits for the same device to the end.
TEST(BatchPhaseDeadline, TheDefaultRunWaitsForTheSameDeviceToTheEnd) {
  sim::TestRigOptions options = testing::BothNeeded(1);
  options.device.faults.sumDelayUs[1] = kJustUnderFiveMinutesUs;
  Harness h(options);
  const Ended run = RunRecorded(h, false);
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_FALSE(Has(run.log, "ErrorCode_13")) << run.log;
  EXPECT_TRUE(Has(run.record, "\"outcome\":\"complete\",\"failure_reason\":null")) << run.record;
  EXPECT_EQ(h.rig.device.Session().outcome, sim::SessionOutcome::Completed);
  EXPECT_EQ(h.rig.device.Session().counters[1].accepted, 4u);
  EXPECT_GT(PhaseDurationMs(run.record, 1) * 1000, DeadlineUs(h, UpgradePhase::kSpi, 1));
}

// A healthy batch run spends a small part of each phase's deadline.
TEST(BatchPhaseDeadline, AHealthyRunStaysFarInsideEachDeadline) {
  for (int generation : {1, 2}) {
    SCOPED_TRACE("generation " + std::to_string(generation));
    Harness h(testing::BothNeeded(generation));
    const Ended run = RunRecorded(h, true);
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_TRUE(Has(run.record, "\"outcome\":\"complete\",\"failure_reason\":null")) << run.record;
    for (const UpgradePhase phase : {UpgradePhase::kSpi, UpgradePhase::kApp, UpgradePhase::kBoot}) {
      const uint64_t tookMs = PhaseDurationMs(run.record, PhaseNumber(phase));
      ASSERT_NE(tookMs, UINT64_MAX) << run.record;
      EXPECT_LT(tookMs * 1000 * 4, DeadlineUs(h, phase, generation)) << "phase " << PhaseNumber(phase);
    }
  }
}

}  // namespace
}  // namespace zr90
