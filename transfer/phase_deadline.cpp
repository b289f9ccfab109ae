// The bytes, blocks and mandated waits of each phase, counted from the image
// set and the generation's rules as the phases exchange them.
#include "transfer/phase_deadline.h"

#include "base/upgrade_phase.h"
#include "base/upgrade_state.h"
#include "images/image_set.h"
#include "link/discovery.h"
#include "link/link.h"

namespace zr90 {
namespace {

constexpr uint64_t kBlockBytes = 256;
constexpr uint64_t kSectionCount = 4;
constexpr uint64_t kSectionOpeningBytes = 3;  // SECTION_START, its echo, BYTE_OK
constexpr uint64_t kSectionHeaderBytes = 9;   // length, flash address, mode
constexpr uint64_t kSectionPausesMs = 6000;   // 1 s + 1 s + 3 s + 1 s
constexpr uint64_t kAppHeaderBytes = 10;      // five bytes, each echoed
constexpr uint64_t kAppBlockExtraBytes = 4;   // sum, verdict, status, its echo
constexpr uint64_t kBootHeaderBytes = 8;      // length and address words
constexpr uint64_t kBootPausesMs = 5000;      // 1 s + 1 s + 3 s
constexpr uint64_t kImageSumBytes = 5;        // BOOT_SUM and the four sum bytes
constexpr uint64_t kImageSumPauseMs = 1000;
constexpr uint64_t kEraseBytes = 2;           // the erase command and its echo
constexpr uint64_t kClosingBytes = 4;         // marker, result, and the section close's two

// A generation that waits for the erase without a limit gets the batch run's
// five minutes of silence.
uint64_t EraseAllowanceMs(const GenerationRules& rules) {
  return rules.eraseLimitSeconds == 0 ? kBatchStallLimitMs : uint64_t{rules.eraseLimitSeconds} * 1000;
}

// Each block: the block, its sum, the verdict and, where the device
// confirms, the confirmation.
uint64_t BlockBytes(const BlockRules& rules) {
  return kBlockBytes + rules.sumBytes + 1 + (rules.confirmLimitSeconds != 0 ? 1 : 0);
}

}  // namespace

PhaseWork WorkOfPhase(const ImageSet& images, UpgradePhase phase, const GenerationRules& rules) {
  PhaseWork work;
  if (phase == UpgradePhase::kSpi) {
    uint64_t bytewise = 0;
    for (size_t i = 0; i < 3; ++i) bytewise += images.sections[i].length > 0 ? uint64_t(images.sections[i].length) : 0;
    work.blocks = uint64_t(images.sections[kImageSectionIndex].length) / kBlockBytes;
    work.wireBytes = kEraseBytes + kSectionCount * (kSectionOpeningBytes + kSectionHeaderBytes) + bytewise + 1 +
                     work.blocks * BlockBytes(rules.spiBlocks) + kClosingBytes;
    work.mandatedWaitsMs = EraseAllowanceMs(rules) + kSectionCount * kSectionPausesMs;
  } else if (phase == UpgradePhase::kApp) {
    work.blocks = uint64_t(images.app.transferSize) / kBlockBytes;
    work.wireBytes = kAppHeaderBytes + work.blocks * (kBlockBytes + kAppBlockExtraBytes) + kClosingBytes;
  } else if (phase == UpgradePhase::kBoot) {
    work.blocks = uint64_t(images.bootLoader.transferSize) / kBlockBytes;
    work.wireBytes = kEraseBytes + kBootHeaderBytes + work.blocks * BlockBytes(rules.bootBlocks) + kClosingBytes;
    work.mandatedWaitsMs = EraseAllowanceMs(rules) + kBootPausesMs;
    if (rules.checksImageSum) {
      work.wireBytes += kImageSumBytes;
      work.mandatedWaitsMs += kImageSumPauseMs;
    }
  }
  return work;
}

void ArmDeadlineOfPhase(UpgradeState& state, UpgradePhase phase) {
  const PhaseWork work = WorkOfPhase(*state.images, phase, RulesFor(state.device.ProtocolGeneration));
  ArmPhaseDeadline(state, PhaseDeadlineMs(work, kSearchBaudRate));
}

}  // namespace zr90
