// Exchanges shared by the transfer phases.
#include "transfer/phase_common.h"

#include "base/clock.h"
#include "base/upgrade_state.h"
#include "images/boot_sum.h"
#include "link/link.h"
#include "link/protocol_bytes.h"
#include "ui/output.h"

namespace zr90 {
namespace {

// The device's answer to one attempt, and our sum it is compared with.
struct Sums {
  uint32_t theirs = 0;
  uint32_t ours = 0;
  int high = 0;  // the bytes as read (kTimedOut when missing); high only for 16-bit sums
  int low = 0;
};

void SendWord(UpgradeState& state, uint32_t word) {
  for (int shift = 24; shift >= 0; shift -= 8) SendCommand(state, static_cast<uint8_t>(word >> shift));
}

int ReadSumByte(UpgradeState& state, const BlockRules& rules) {
  if (rules.sumByteLimitSeconds == 0) return ReadByteNoLimit(state);
  return ReadByteWithin(state, rules.sumByteLimitSeconds);
}

// A missing byte of a 16-bit sum makes the two sums differ and spends the
// rejection budget at once.
Sums ReadSums(UpgradeState& state, const BlockRules& rules, uint32_t blockSum) {
  Sums sums{.ours = blockSum};
  if (rules.sumBytes == 1) {
    sums.low = ReadSumByte(state, rules);
    sums.theirs = static_cast<uint32_t>(sums.low);
    return sums;
  }
  sums.high = ReadSumByte(state, rules);
  sums.low = ReadSumByte(state, rules);
  sums.theirs = static_cast<uint32_t>(sums.high) << 8 | static_cast<uint32_t>(sums.low);
  if ((sums.high == kTimedOut || sums.low == kTimedOut) && rules.missingSumFailureCount != 0) {
    state.transfer.failureCount = rules.missingSumFailureCount;
    if (rules.missingSumRaisesOurs) {
      sums.ours += 1;
    } else {
      sums.theirs = blockSum + 1;
    }
  }
  return sums;
}

bool Accepted(const Sums& sums, const BlockRules& rules) {
  const uint32_t compared = rules.sumBytes == 1 ? sums.ours & 0xFF : sums.ours;
  return sums.theirs == compared;
}

bool GivesUp(const UpgradeState& state, const BlockRules& rules) {
  return (rules.rejectionLimit != 0 && state.transfer.failureCount >= rules.rejectionLimit) ||
         (rules.givesUpWhenGone && LinkGone(state));
}

void GiveUp(UpgradeState& state, const BlockRules& rules, const Sums& sums) {
  if (rules.abortsOnGiveUp) SendCommand(state, BYTE_ABORT);
  if (rules.reportsGiveUp) PrintMessageFormatted(state, "ErrorCode_18,%X,%x\n", sums.theirs, sums.ours);
}

void Reject(UpgradeState& state, const BlockRules& rules, const Sums& sums) {
  SendCommand(state, BYTE_FAIL);
  if (rules.showsRejectedSums) {
    PrintMessageFormatted(state, "tempCks=%X,Cks1=%X,Cks2=%X,Tran1024Cks=%X\n", sums.theirs, sums.high,
                          sums.low, sums.ours);
  }
  PrintMessageFormatted(state, "ErrorCode_%d\n", rules.rejectionCode);
  if (rules.rejectionLimit != 0) ++state.transfer.failureCount;
  if (rules.pausesBeforeResend) state.platform.clock->PauseBriefly();
}

}  // namespace

bool EraseWithEcho(UpgradeState& state, const EraseExchange& erase, uint32_t limitSeconds) {
  SendCommand(state, erase.opcode);
  if (limitSeconds == 0) state.link.timeLimitArmed = false;
  PrintTrace(state, erase.waitingTrace);
  const int echo = limitSeconds == 0 ? ReadByte(state) : ReadByteWithin(state, limitSeconds);
  if (echo != erase.opcode) {
    // Out of step, the phase fails with its own line alone.
    if (!OutOfStep(state)) PrintMessageFormatted(state, "ErrorCode_%d\n", erase.failureCode);
    return false;
  }
  PrintTrace(state, erase.doneTrace);
  state.link.timeLimitArmed = true;
  return true;
}

void SendLengthAndAddress(UpgradeState& state, uint32_t length, uint32_t address) {
  SendWord(state, length);
  WaitSeconds(state, 1);
  SendWord(state, address);
  WaitSeconds(state, 1);
  WaitSeconds(state, 3);
}

// Where the phase would resend without limit, a batch run gives up on a
// block the device has rejected for five minutes as on a pulled cable; the
// default run resends it for as long as it takes. A phase with a limit of
// rejections ends by that limit in both, with its own give-up that tells the
// device.
bool ResendUntilAccepted(UpgradeState& state, std::span<const uint8_t> block, const BlockRules& rules) {
  const uint32_t blockSum = ByteSum(block);
  const uint32_t firstSentMs = state.platform.clock->TickMs();
  for (;;) {
    sendBuf(state, block, rules.waitsKeyOnWriteError);
    const Sums sums = ReadSums(state, rules, blockSum);
    // A byte beyond the sum answers nothing the block asked: the device is
    // out of step, and neither a verdict nor a rejection (with its error
    // line) goes out.
    if (OutOfStep(state) || StrayByteWaiting(state)) return false;
    if (Accepted(sums, rules)) {
      SendCommand(state, BYTE_OK);
      return true;
    }
    if (GivesUp(state, rules)) {
      GiveUp(state, rules, sums);
      return false;
    }
    Reject(state, rules, sums);
    if (rules.rejectionLimit == 0 && BatchStalledSince(state, firstSentMs)) {
      EndBatchRunAsGone(state);
      return false;
    }
    ++state.transfer.blocksResent;
  }
}

}  // namespace zr90
