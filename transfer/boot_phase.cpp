// Phase-3. Ten rejected attempts over the whole phase are answered with a
// resend; the eleventh ends the phase with BYTE_ABORT. Generation 2 adds
// time limits, a 16-bit block sum, a confirmation byte per block and a
// closing check of the 32-bit sum of the stored image.
#include "transfer/boot_phase.h"

#include "base/clock.h"
#include "base/upgrade_state.h"
#include "images/boot_sum.h"
#include "images/image_set.h"
#include "link/link.h"
#include "link/protocol_bytes.h"
#include "transfer/phase_common.h"
#include "transfer/progress.h"
#include "transfer/scrambler.h"
#include "ui/output.h"

namespace zr90 {
namespace {

constexpr uint32_t kEraseLimitSeconds = 60;    // generation 2
constexpr uint32_t kSumByteLimitSeconds = 5;   // generation 2, each sum byte
constexpr uint32_t kConfirmLimitSeconds = 60;  // generation 2
constexpr uint8_t kRejectionLimit = 10;
constexpr uint8_t kMissingSumFailureCount = 50;
constexpr uint32_t kProgressGateBytes = 4096;

bool EraseBlocks(UpgradeState& state, int generation) {
  SendCommand(state, BOOT_ERASE);
  if (generation == 1) state.timeLimitArmed = 0;
  PrintTrace(state, "Waitting Chip BlockEarse\n");
  const int echo = generation == 1 ? ReadByte(state) : ReadByteWithin(state, kEraseLimitSeconds);
  if (echo != BOOT_ERASE) {
    PrintMessageFormatted(state, "ErrorCode_10\n");
    return false;
  }
  PrintTrace(state, "Chip Earse complete\n");
  state.timeLimitArmed = 1;
  return true;
}

void SendLengthAndAddress(UpgradeState& state) {
  SendWord(state, static_cast<uint32_t>(state.images->bootLoader.transferSize));
  WaitSeconds(state, 1);
  SendWord(state, BOOT_ADDRESS);
  WaitSeconds(state, 1);
  WaitSeconds(state, 3);
}

// The device's sum of the attempt. Generation 2 always reads both bytes; a
// missing one makes the sum wrong and uses up the rejection budget at once.
uint32_t ReadDeviceSum(UpgradeState& state, int generation, uint32_t blockSum) {
  if (generation == 1) return static_cast<uint32_t>(ReadByteNoLimit(state));
  const int high = ReadByteWithin(state, kSumByteLimitSeconds);
  const int low = ReadByteWithin(state, kSumByteLimitSeconds);
  if (high == kTimedOut || low == kTimedOut) {
    state.failureCount = kMissingSumFailureCount;
    return blockSum + 1;
  }
  return static_cast<uint32_t>(high) * 256U + static_cast<uint32_t>(low);
}

// Sends the prepared block until accepted; false when the phase gave up.
bool SendBlock(UpgradeState& state, int generation) {
  for (;;) {
    const uint32_t blockSum = BlockSum(state.blockBuffer);
    sendBuf(state, state.blockBuffer, false);
    const uint32_t deviceSum = ReadDeviceSum(state, generation, blockSum);
    const bool accepted = generation == 1 ? deviceSum == (blockSum & 0xFF) : deviceSum == blockSum;
    if (accepted) {
      SendCommand(state, BYTE_OK);
      return true;
    }
    if (state.failureCount >= kRejectionLimit || LinkGone(state)) {
      SendCommand(state, BYTE_ABORT);
      PrintMessageFormatted(state, "ErrorCode_18,%X,%x\n", deviceSum, blockSum);
      return false;
    }
    SendCommand(state, BYTE_FAIL);
    PrintMessageFormatted(state, "ErrorCode_17\n");
    ++state.failureCount;
    if (generation == 1) state.platform.clock->PauseBriefly();
  }
}

// Generation 2 reads a confirmation byte after each block; after the last
// block it does so even when the phase gave up on it.
bool ReadConfirmation(UpgradeState& state) {
  return ReadByteWithin(state, kConfirmLimitSeconds) != kTimedOut;
}

bool SendBlocks(UpgradeState& state, int generation) {
  const uint32_t length = static_cast<uint32_t>(state.images->bootLoader.transferSize);
  bool phaseOk = true;
  for (;;) {
    PrepareNextBlock(state, kSourceBootLoader);
    if (!SendBlock(state, generation)) phaseOk = false;
    if (state.imageOffset % kProgressGateBytes == 0) {
      ReportProgress(state, state.imageOffset, ProgressFormat::kUpdatedFraction);
    }
    const bool last = state.imageOffset >= length;
    if (generation == 2 && (last || phaseOk)) {
      if (!ReadConfirmation(state)) return false;
    }
    if (last || !phaseOk) return phaseOk;
  }
}

// Generation 2: the device's 32-bit sum of the image as stored must equal
// ours; a missing byte counts as a mismatch.
bool CheckImageSum(UpgradeState& state) {
  SendCommand(state, BOOT_SUM);
  WaitSeconds(state, 1);
  SumBootImage(state);
  uint32_t deviceSum = 0;
  bool missing = false;
  for (int i = 0; i < 4; ++i) {
    const int byte = ReadByte(state);
    missing = missing || byte == kTimedOut;
    deviceSum = deviceSum << 8 | static_cast<uint8_t>(byte);
  }
  if (missing) deviceSum = state.bootImageSum + 1;
  return deviceSum == state.bootImageSum;
}

uint8_t RunBootPhase(UpgradeState& state, int generation) {
  state.imageOffset = 0;
  state.failureCount = 0;
  if (!EraseBlocks(state, generation)) return BYTE_FAIL;
  SendLengthAndAddress(state);
  bool phaseOk = SendBlocks(state, generation);
  if (generation == 2 && phaseOk) phaseOk = CheckImageSum(state);
  // A port gone by now took the last verdict with it.
  return phaseOk && !LinkGone(state) ? BYTE_DONE : BYTE_FAIL;
}

}  // namespace

uint8_t RunBootPhase1(UpgradeState& state) { return RunBootPhase(state, 1); }
uint8_t RunBootPhase2(UpgradeState& state) { return RunBootPhase(state, 2); }

}  // namespace zr90
