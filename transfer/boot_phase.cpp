// Phase-3. Ten rejected attempts over the whole phase are answered with a
// resend; the eleventh ends the phase with BYTE_ABORT. The generation's rules
// (RulesFor, handshake/generation_rules.h) set the time limits, the width of the block
// sum, whether a confirmation byte follows each block and whether the
// device's 32-bit sum of the stored image closes the phase.
#include "transfer/boot_phase.h"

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

constexpr uint32_t kProgressGateBytes = 4096;

constexpr EraseExchange kErase{BOOT_ERASE, "Waitting Chip BlockEarse\n", "Chip Earse complete\n", 10};

// With a confirmation byte after each block, the last block has one even
// when the phase gave up on it.
bool SendBlocks(UpgradeState& state, const BlockRules& rules) {
  const uint32_t length = static_cast<uint32_t>(state.images->bootLoader.transferSize);
  bool phaseOk = true;
  for (;;) {
    PrepareNextBlock(state, kSourceBootLoader);
    if (!ResendUntilAccepted(state, state.transfer.blockBuffer, rules)) phaseOk = false;
    if (state.transfer.imageOffset % kProgressGateBytes == 0) {
      ReportProgress(state, state.transfer.imageOffset, ProgressFormat::kUpdatedFraction);
    }
    const bool last = state.transfer.imageOffset >= length;
    if (rules.confirmLimitSeconds != 0 && (last || phaseOk)) {
      if (ReadByteWithin(state, rules.confirmLimitSeconds) == kTimedOut) return false;
    }
    if (last || !phaseOk) return phaseOk;
  }
}

// The device's 32-bit sum of the image as stored must equal ours; a missing
// byte counts as a mismatch.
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
  if (missing) deviceSum = state.transfer.bootImageSum + 1;
  return deviceSum == state.transfer.bootImageSum;
}

}  // namespace

uint8_t RunBootPhase(UpgradeState& state) {
  const GenerationRules& rules = RulesFor(state.device.ProtocolGeneration);
  state.transfer.imageOffset = 0;
  state.transfer.failureCount = 0;
  if (!EraseWithEcho(state, kErase, rules.eraseLimitSeconds)) return BYTE_FAIL;
  SendLengthAndAddress(state, static_cast<uint32_t>(state.images->bootLoader.transferSize), BOOT_ADDRESS);
  bool phaseOk = SendBlocks(state, rules.bootBlocks);
  if (rules.checksImageSum && phaseOk) phaseOk = CheckImageSum(state);
  // A port gone by now took the last verdict with it.
  return phaseOk && !LinkGone(state) && !OutOfStep(state) ? BYTE_DONE : BYTE_FAIL;
}

}  // namespace zr90
