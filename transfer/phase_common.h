// The exchanges the transfer phases share: the erase with its echo, the
// length and address words with their pauses, and the resend of a block
// until the device accepts its sum.
#pragma once

#include <cstdint>
#include <span>

#include "handshake/generation_rules.h"

namespace zr90 {

struct UpgradeState;

/// The phase's erase command, which the device echoes once it has erased.
struct EraseExchange {
  uint8_t opcode;
  const char* waitingTrace;
  const char* doneTrace;
  uint8_t failureCode;  // the "ErrorCode_" number of a wrong or missing echo
};

/// Sends the erase command and waits for its echo (limitSeconds 0: with the
/// link's time limits off; they stay off when the echo is wrong).
bool EraseWithEcho(UpgradeState& state, const EraseExchange& erase, uint32_t limitSeconds);

/// The length and flash address words, most significant byte first, each
/// followed by its pause.
void SendLengthAndAddress(UpgradeState& state, uint32_t length, uint32_t address);

/// Sends the block until the device's sum matches ours, under the rules of
/// the phase and generation. False when the phase gives up on the block, and,
/// where the phase resends without limit, in a batch run after
/// kBatchStallLimitMs of rejections of it (the port is then closed as if the
/// cable had been pulled).
bool ResendUntilAccepted(UpgradeState& state, std::span<const uint8_t> block, const BlockRules& rules);

}  // namespace zr90
