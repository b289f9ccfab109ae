// Phase-1. Both generations share the section protocol (echoed
// SECTION_START, a header with pauses, the data); the erase wait and the
// block exchange of the image section follow the generation's rules
// (RulesFor, handshake/generation_rules.h).
#include "transfer/spi_phase.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/upgrade_state.h"
#include "images/image_set.h"
#include "link/link.h"
#include "link/protocol_bytes.h"
#include "transfer/phase_common.h"
#include "transfer/progress.h"
#include "ui/output.h"

namespace zr90 {
namespace {

constexpr uint32_t kProgressGateBytes = 9216;  // progress is looked at every 36 blocks
constexpr size_t kBlockBytes = 256;

struct Section {
  std::span<const uint8_t> data;
  int32_t length = 0;
  uint32_t flashAddress = 0;
  uint8_t mode = 0;
};

constexpr EraseExchange kErase{SPI_ERASE, "Waitting Chip Earse\n", "Chip Earse Complete\n", 5};

// Engineering mode replaces section 0, once per run, by the byte 0x01
// followed by the stored length in zero bytes.
Section ChooseSection(UpgradeState& state, int index, std::vector<uint8_t>& substitute) {
  const SpiSection& stored = state.images->sections[static_cast<size_t>(index)];
  Section section{stored.data, stored.length, kSectionFlashAddress[static_cast<size_t>(index)],
                  kSectionTransferMode[static_cast<size_t>(index)]};
  if (index == 0 && state.options.EngineeringMode) {
    substitute.assign(static_cast<size_t>(stored.length) + 1, 0x00);
    substitute[0] = 0x01;
    section.data = substitute;
    section.length = stored.length + 1;
    state.options.EngineeringMode = false;
  }
  if (index == 2) {
    section.data = {};
    section.length = 0;
  }
  return section;
}

void SendHeader(UpgradeState& state, const Section& section) {
  SendLengthAndAddress(state, static_cast<uint32_t>(section.length), section.flashAddress);
  SendCommand(state, section.mode);
  WaitSeconds(state, 1);
}

void SendBytewise(UpgradeState& state, const Section& section) {
  for (int32_t position = 0; position < section.length; ++position) {
    SendCommand(state, section.data[static_cast<size_t>(position)]);
    if (static_cast<uint32_t>(position) % kProgressGateBytes == 0) {
      ReportProgress(state, static_cast<uint32_t>(position), ProgressFormat::kUpdataWhole);
    }
  }
}

bool SendImageSection(UpgradeState& state, const Section& section, const BlockRules& rules) {
  std::array<uint8_t, kBlockBytes> block{};
  int32_t sectionPosition = 0;
  const size_t blocks = static_cast<size_t>(section.length) / kBlockBytes;
  for (size_t index = 0; index < blocks; ++index) {
    const auto source = section.data.subspan(index * kBlockBytes, kBlockBytes);
    std::copy(source.begin(), source.end(), block.begin());
    sectionPosition += static_cast<int32_t>(kBlockBytes);
    if (!ResendUntilAccepted(state, block, rules)) return false;
    if (rules.confirmLimitSeconds != 0 && ReadByteWithin(state, rules.confirmLimitSeconds) == kTimedOut) {
      return false;
    }
    if (static_cast<uint32_t>(sectionPosition) % kProgressGateBytes == 0) {
      ReportProgress(state, static_cast<uint32_t>(sectionPosition), ProgressFormat::kUpdatedWhole);
    }
  }
  return true;
}

// SECTION_START and SECTIONS_END: the device echoes the byte, and the echo
// is answered with BYTE_OK, or a wrong one with BYTE_FAIL.
bool SendEchoed(UpgradeState& state, uint8_t command, int failureCode) {
  SendCommand(state, command);
  if (ReadByte(state) != command) {
    if (OutOfStep(state)) return false;  // the phase fails with its own line alone
    SendCommand(state, BYTE_FAIL);
    PrintMessageFormatted(state, "ErrorCode_%d\n", failureCode);
    return false;
  }
  SendCommand(state, BYTE_OK);
  return true;
}

}  // namespace

uint8_t RunSpiPhase(UpgradeState& state) {
  const GenerationRules& rules = RulesFor(state.device.ProtocolGeneration);
  state.transfer.failureCount = 0;
  if (!EraseWithEcho(state, kErase, rules.eraseLimitSeconds)) return BYTE_FAIL;
  std::vector<uint8_t> substitute;
  for (int index = 0; index < 4; ++index) {
    if (!SendEchoed(state, SECTION_START, 6)) return BYTE_FAIL;
    const Section section = ChooseSection(state, index, substitute);
    SendHeader(state, section);
    if (section.length <= 0) continue;
    if (section.mode == 0) {
      SendBytewise(state, section);
    } else if (!SendImageSection(state, section, rules.spiBlocks)) {
      return BYTE_FAIL;
    }
  }
  // A port gone by now took the closing bytes with it.
  return SendEchoed(state, SECTIONS_END, 4) && !LinkGone(state) && !OutOfStep(state) ? BYTE_DONE : BYTE_FAIL;
}

}  // namespace zr90
