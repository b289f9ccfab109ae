// Phase-2. A wrong block sum is answered with BYTE_FAIL and the same block
// again, without limit (a batch run: for five minutes); the device's status
// byte after an accepted block is echoed back whatever it is, and anything
// but BYTE_OK ends the phase.
#include "transfer/app_phase.h"

#include "base/clock.h"
#include "base/upgrade_state.h"
#include "images/boot_sum.h"
#include "images/image_set.h"
#include "link/link.h"
#include "link/protocol_bytes.h"
#include "transfer/progress.h"
#include "transfer/scrambler.h"
#include "ui/output.h"

namespace zr90 {
namespace {

constexpr uint32_t kBlockBytes = 256;

// Sends the prepared block until the device's sum matches its low byte.
// False when the device has gone away, or when it has rejected the block for
// five minutes of a batch run (which then ends as on a pulled cable).
bool SendUntilAccepted(UpgradeState& state) {
  const uint32_t firstSentMs = state.platform.clock->TickMs();
  for (;;) {
    const uint32_t blockSum = ByteSum(state.transfer.blockBuffer);
    sendBuf(state, state.transfer.blockBuffer, true);
    const int deviceSum = ReadByteNoLimit(state);
    // A byte beyond the sum answers nothing the block asked: out of step,
    // neither a verdict nor a rejection (with its error line) goes out.
    if (StrayByteWaiting(state)) return false;
    if (deviceSum == static_cast<int>(blockSum & 0xFF)) {
      SendCommand(state, BYTE_OK);
      return true;
    }
    if (LinkGone(state) || OutOfStep(state)) return false;
    PrintMessageFormatted(state, "ErrorCode_15,%X,%X\n", static_cast<unsigned>(deviceSum), blockSum);
    SendCommand(state, BYTE_FAIL);
    if (BatchStalledSince(state, firstSentMs)) {
      EndBatchRunAsGone(state);
      return false;
    }
    ++state.transfer.blocksResent;
  }
}

}  // namespace

std::array<uint8_t, 5> AppHeaderCode(int32_t transferSize) {
  const uint32_t v = static_cast<uint32_t>(transferSize) ^ headerMask;
  const uint8_t c0 = static_cast<uint8_t>(v >> 16);
  const uint8_t c1 = static_cast<uint8_t>(c0 >> headerShift);
  const uint8_t c2 = static_cast<uint8_t>(v >> 8);
  const uint8_t c3 = static_cast<uint8_t>((uint32_t{c1} + c2 + headerAddend) >> headerShift);
  const uint8_t c4 = static_cast<uint8_t>(v);
  return {c0, c1, c2, c3, c4};
}

bool SendAppHeader(UpgradeState& state) {
  const std::array<uint8_t, 5> code = AppHeaderCode(state.images->app.transferSize);
  std::array<uint8_t, 5> echoes{};
  for (size_t i = 0; i < code.size(); ++i) {
    SendCommand(state, code[i]);
    echoes[i] = static_cast<uint8_t>(ReadByte(state));
  }
  // Out of step, the phase's first block fails at once, with its own line.
  if (OutOfStep(state)) return true;
  if (echoes == code) return true;
  PrintConsoleOnly(state, "Error3!!!!!\n");
  return false;
}

uint8_t RunAppPhase(UpgradeState& state) {
  state.transfer.imageOffset = 0;
  uint32_t blocksDone = 0;
  const uint32_t blocks = static_cast<uint32_t>(state.images->app.transferSize) / kBlockBytes;
  for (uint32_t block = 0; block < blocks; ++block) {
    PrepareNextBlock(state, kSourceApp);
    if (!SendUntilAccepted(state)) return BYTE_FAIL;
    const uint8_t status = static_cast<uint8_t>(ReadByte(state));
    SendCommand(state, status);
    if (OutOfStep(state)) return BYTE_FAIL;
    if (status != BYTE_OK) {
      PrintMessageFormatted(state, "ErrorCode_16\n");
      return BYTE_FAIL;
    }
    ++blocksDone;
    ReportProgress(state, kBlockBytes * blocksDone, ProgressFormat::kUpdatedWhole);
  }
  // A port gone by now took the last status echo with it.
  return LinkGone(state) || OutOfStep(state) ? BYTE_FAIL : BYTE_DONE;
}

}  // namespace zr90
