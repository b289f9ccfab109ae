// Phase-1. Both generations share the section protocol (echoed
// SECTION_START, a header with pauses, the data) and differ in the erase
// wait and in the block exchange of the image section: generation 2 reads a
// 16-bit sum within limits, gives up after ten rejections and reads a
// confirmation byte per block; generation 1 reads a one-byte sum without
// limit and resends without limit.
#include "transfer/spi_phase.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/clock.h"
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
constexpr uint32_t kEraseLimitSeconds = 60;    // generation 2
constexpr uint32_t kConfirmLimitSeconds = 30;  // generation 2 block confirmation
constexpr uint8_t kRejectionLimit = 10;        // generation 2, over the whole section
constexpr uint8_t kMissingSumFailureCount = 19;
constexpr size_t kBlockBytes = 256;

struct Section {
  std::span<const uint8_t> data;
  int32_t length = 0;
  uint32_t flashAddress = 0;
  uint8_t mode = 0;
};

bool EraseFlash(UpgradeState& state, int generation) {
  SendCommand(state, SPI_ERASE);
  if (generation == 1) state.timeLimitArmed = 0;
  PrintTrace(state, "Waitting Chip Earse\n");
  const int echo = generation == 1 ? ReadByte(state) : ReadByteWithin(state, kEraseLimitSeconds);
  if (echo != SPI_ERASE) {
    PrintMessageFormatted(state, "ErrorCode_5\n");
    return false;
  }
  PrintTrace(state, "Chip Earse Complete\n");
  state.timeLimitArmed = 1;
  return true;
}

// Engineering mode replaces section 0, once per run, by the byte 0x01
// followed by the stored length in zero bytes.
Section ChooseSection(UpgradeState& state, int index, std::vector<uint8_t>& substitute) {
  const SpiSection& stored = state.images->sections[static_cast<size_t>(index)];
  Section section{stored.data, stored.length, kSectionFlashAddress[static_cast<size_t>(index)],
                  kSectionTransferMode[static_cast<size_t>(index)]};
  if (index == 0 && state.EngineeringMode == 1) {
    substitute.assign(static_cast<size_t>(stored.length) + 1, 0x00);
    substitute[0] = 0x01;
    section.data = substitute;
    section.length = stored.length + 1;
    state.EngineeringMode = 0;
  }
  if (index == 2) {
    section.data = {};
    section.length = 0;
  }
  return section;
}

void SendHeader(UpgradeState& state, const Section& section) {
  SendWord(state, static_cast<uint32_t>(section.length));
  WaitSeconds(state, 1);
  SendWord(state, section.flashAddress);
  WaitSeconds(state, 1);
  WaitSeconds(state, 3);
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

// Generation 2: true once the device accepted the block; false when the
// phase gives up on it.
bool SendBlockGeneration2(UpgradeState& state, std::span<const uint8_t> block, uint32_t blockSum) {
  for (;;) {
    uint32_t tran1024Cks = blockSum;
    sendBuf(state, block, false);
    const int cks1 = ReadByte(state);
    const int cks2 = ReadByte(state);
    if (cks1 == kTimedOut || cks2 == kTimedOut) {
      state.failureCount = kMissingSumFailureCount;
      tran1024Cks += 1;
    }
    const uint32_t tempCks = static_cast<uint32_t>(cks1) << 8 | static_cast<uint32_t>(cks2);
    if (tempCks == tran1024Cks) {
      SendCommand(state, BYTE_OK);
      return true;
    }
    if (state.failureCount >= kRejectionLimit) {
      PrintMessageFormatted(state, "ErrorCode_18,%X,%x\n", tempCks, tran1024Cks);
      return false;
    }
    SendCommand(state, BYTE_FAIL);
    PrintMessageFormatted(state, "tempCks=%X,Cks1=%X,Cks2=%X,Tran1024Cks=%X\n", tempCks, cks1, cks2, tran1024Cks);
    PrintMessageFormatted(state, "ErrorCode_15\n");
    ++state.failureCount;
  }
}

// Generation 1 resends a rejected block for as long as the device rejects
// it; only a device that has gone away ends that.
bool SendBlockGeneration1(UpgradeState& state, std::span<const uint8_t> block, uint32_t blockSum) {
  for (;;) {
    sendBuf(state, block, true);
    const int reply = ReadByteNoLimit(state);
    if (reply == static_cast<int>(blockSum & 0xFF)) {
      SendCommand(state, BYTE_OK);
      return true;
    }
    if (LinkGone(state)) return false;
    SendCommand(state, BYTE_FAIL);
    PrintMessageFormatted(state, "ErrorCode_15\n");
    state.platform.clock->PauseBriefly();
  }
}

bool SendImageSection(UpgradeState& state, const Section& section, int generation) {
  std::array<uint8_t, kBlockBytes> block{};
  int32_t sectionPosition = 0;
  const size_t blocks = static_cast<size_t>(section.length) / kBlockBytes;
  for (size_t index = 0; index < blocks; ++index) {
    const auto source = section.data.subspan(index * kBlockBytes, kBlockBytes);
    std::copy(source.begin(), source.end(), block.begin());
    sectionPosition += static_cast<int32_t>(kBlockBytes);
    const uint32_t blockSum = BlockSum(block);
    if (generation == 2) {
      if (!SendBlockGeneration2(state, block, blockSum)) return false;
      if (ReadByteWithin(state, kConfirmLimitSeconds) == kTimedOut) return false;
    } else if (!SendBlockGeneration1(state, block, blockSum)) {
      return false;
    }
    if (static_cast<uint32_t>(sectionPosition) % kProgressGateBytes == 0) {
      ReportProgress(state, static_cast<uint32_t>(sectionPosition), ProgressFormat::kUpdatedWhole);
    }
  }
  return true;
}

bool OpenSection(UpgradeState& state) {
  SendCommand(state, SECTION_START);
  if (ReadByte(state) != SECTION_START) {
    SendCommand(state, BYTE_FAIL);
    PrintMessageFormatted(state, "ErrorCode_6\n");
    return false;
  }
  SendCommand(state, BYTE_OK);
  return true;
}

bool CloseSections(UpgradeState& state) {
  SendCommand(state, SECTIONS_END);
  if (ReadByte(state) != SECTIONS_END) {
    SendCommand(state, BYTE_FAIL);
    PrintMessageFormatted(state, "ErrorCode_4\n");
    return false;
  }
  SendCommand(state, BYTE_OK);
  return true;
}

uint8_t RunSpiPhase(UpgradeState& state, int generation) {
  if (generation == 2) state.failureCount = 0;
  if (!EraseFlash(state, generation)) return BYTE_FAIL;
  std::vector<uint8_t> substitute;
  for (int index = 0; index < 4; ++index) {
    if (!OpenSection(state)) return BYTE_FAIL;
    const Section section = ChooseSection(state, index, substitute);
    SendHeader(state, section);
    if (section.length <= 0) continue;
    if (section.mode == 0) {
      SendBytewise(state, section);
    } else if (!SendImageSection(state, section, generation)) {
      return BYTE_FAIL;
    }
  }
  // A port gone by now took the closing bytes with it.
  return CloseSections(state) && !LinkGone(state) ? BYTE_DONE : BYTE_FAIL;
}

}  // namespace

uint8_t RunSpiPhase1(UpgradeState& state) { return RunSpiPhase(state, 1); }
uint8_t RunSpiPhase2(UpgradeState& state) { return RunSpiPhase(state, 2); }

}  // namespace zr90
