// The byte primitives. Each limit is tested before success, with strict
// comparisons, on the unsigned difference of two readings of the wrapping
// tick counter. Reads sleep in the port until a byte arrives or the limit
// would be passed, so waiting costs no processor time.
#include "link/link.h"

#include <array>

#include "base/clock.h"
#include "base/console.h"
#include "base/upgrade_state.h"
#include "ui/output.h"

namespace zr90 {
namespace {

// How long one read may sleep when no limit applies; a byte ends it at once.
constexpr uint32_t kUnlimitedReadSliceMs = 1000;

bool LimitsArmed(const UpgradeState& state) { return state.link.timeLimitArmed; }

uint32_t Elapsed(UpgradeState& state, uint32_t start) {
  return state.platform.clock->TickMs() - start;
}

// A pulled cable: the first caller after the port went away reports it like
// a read that ran out of time, once per run; every exchange after that fails
// at once instead of waiting or resending for ever.
void ReportGonePort(UpgradeState& state) {
  state.link.linkFault = true;
  if (state.link.quietErrors || state.link.portGoneReported) return;
  state.link.portGoneReported = true;
  PrintMessageFormatted(state, "ErrorCode_13\n");
}

int EndSilentBatchWait(UpgradeState& state) {
  EndBatchRunAsGone(state);
  return kTimedOut;
}

// Out of step while watched: the phase's exchanges stop.
bool Halted(const UpgradeState& state) { return state.link.watchStrayBytes && state.link.outOfStep; }

// Before a write: a byte waiting that no read asked for stops the exchanges.
bool HaltedBeforeWrite(UpgradeState& state) {
  return Halted(state) || (state.link.watchStrayBytes && StrayByteWaiting(state));
}

bool DeadlineArmed(const UpgradeState& state) {
  return state.options.batchRun && state.link.phaseDeadlineMs != 0;
}

// The phase's deadline has passed: the batch run's exchanges end as on a
// pulled cable. Only a batch run has one.
bool PastPhaseDeadline(UpgradeState& state) {
  if (!DeadlineArmed(state) || Elapsed(state, state.link.phaseStartMs) <= state.link.phaseDeadlineMs) return false;
  state.link.phaseDeadlinePassed = true;
  EndBatchRunAsGone(state);
  return true;
}

// A read sleeps no further than a millisecond past the phase's deadline.
uint32_t WaitWithinDeadline(UpgradeState& state, uint32_t wait) {
  if (!DeadlineArmed(state)) return wait;
  const uint64_t elapsed = Elapsed(state, state.link.phaseStartMs);
  const uint64_t left = elapsed <= state.link.phaseDeadlineMs ? state.link.phaseDeadlineMs - elapsed + 1 : 0;
  return left < wait ? static_cast<uint32_t>(left) : wait;
}

int ReadWithLimit(UpgradeState& state, uint32_t limitMs) {
  const uint32_t start = state.platform.clock->TickMs();
  for (;;) {
    if (PastPhaseDeadline(state)) return kTimedOut;
    uint32_t wait = kUnlimitedReadSliceMs;
    if (LimitsArmed(state)) {
      const uint32_t elapsed = Elapsed(state, start);
      wait = elapsed <= limitMs ? limitMs - elapsed + 1 : 0;
    }
    const ReadResult got = state.link.portHandle->ReadOne(WaitWithinDeadline(state, wait));
    if (got.count == 0 && state.link.portHandle->IsGone()) {
      ReportGonePort(state);
      return kTimedOut;
    }
    if (LimitsArmed(state) && Elapsed(state, start) > limitMs) {
      if (!state.link.quietErrors) PrintMessageFormatted(state, "ErrorCode_13\n");
      state.link.linkFault = true;
      return kTimedOut;
    }
    if (got.count == 1) return got.byte;
    if (!LimitsArmed(state) && BatchStalledSince(state, start)) return EndSilentBatchWait(state);
  }
}

}  // namespace

void WatchForStrayBytes(UpgradeState& state, bool on) { state.link.watchStrayBytes = on; }

bool OutOfStep(const UpgradeState& state) { return state.link.outOfStep; }

bool StrayByteWaiting(UpgradeState& state) {
  if (!state.link.watchStrayBytes || LinkGone(state)) return false;
  if (state.link.portHandle->BytesWaiting() != 0) state.link.outOfStep = true;
  return state.link.outOfStep;
}

void ArmPhaseDeadline(UpgradeState& state, uint64_t limitMs) {
  state.link.phaseStartMs = state.platform.clock->TickMs();
  state.link.phaseDeadlineMs = limitMs;
}

void DisarmPhaseDeadline(UpgradeState& state) { state.link.phaseDeadlineMs = 0; }

bool BatchStalledSince(UpgradeState& state, uint32_t startMs) {
  return state.options.batchRun && Elapsed(state, startMs) > kBatchStallLimitMs;
}

// The port is closed, so that every exchange after this one fails at once
// as on a port that went away.
void EndBatchRunAsGone(UpgradeState& state) {
  state.link.portHandle.reset();
  ReportGonePort(state);
}

bool LinkGone(const UpgradeState& state) {
  return !state.link.portHandle || state.link.portHandle->IsGone();
}

bool PortGoneNoticed(const UpgradeState& state) { return state.link.portGoneReported; }

void SendCommand(UpgradeState& state, uint8_t byte) {
  if (LinkGone(state) || PastPhaseDeadline(state)) {
    ReportGonePort(state);
    return;
  }
  if (HaltedBeforeWrite(state)) return;
  const std::array<uint8_t, 1> out{byte};
  const uint32_t start = state.platform.clock->TickMs();
  for (;;) {
    const WriteResult wrote = state.link.portHandle->Write(out);
    if (!wrote.ok) PrintConsoleOnly(state, "SendCommand:: WriteFile error\n");
    if (LimitsArmed(state) && Elapsed(state, start) > kSendLimitMs) {
      if (!state.link.quietErrors) PrintMessageFormatted(state, "ErrorCode_14,%d\n", byte);
      state.link.linkFault = true;
      return;
    }
    if (wrote.written == 1) {
      ++state.link.bytesSent;
      return;
    }
    if (state.link.portHandle->IsGone()) {
      ReportGonePort(state);
      return;
    }
  }
}

int ReadByte(UpgradeState& state) {
  if (Halted(state)) return kTimedOut;
  if (LinkGone(state)) {
    ReportGonePort(state);
    return kTimedOut;
  }
  return ReadWithLimit(state, kReadLimitMs);
}

int ReadByteWithin(UpgradeState& state, uint32_t seconds) {
  if (Halted(state)) return kTimedOut;
  if (LinkGone(state)) {
    ReportGonePort(state);
    return kTimedOut;
  }
  return ReadWithLimit(state, seconds * 1000U);
}

int ReadByteNoLimit(UpgradeState& state) {
  if (Halted(state)) return kTimedOut;
  const uint32_t start = state.platform.clock->TickMs();
  for (;;) {
    if (LinkGone(state) || PastPhaseDeadline(state)) {
      ReportGonePort(state);
      return kTimedOut;
    }
    const ReadResult got = state.link.portHandle->ReadOne(WaitWithinDeadline(state, kUnlimitedReadSliceMs));
    if (got.count == 1) return got.byte;
    if (BatchStalledSince(state, start)) return EndSilentBatchWait(state);
  }
}

void WaitSeconds(UpgradeState& state, uint32_t seconds) {
  const uint32_t limitMs = seconds * 1000U;
  const uint32_t start = state.platform.clock->TickMs();
  for (;;) {
    const uint32_t elapsed = Elapsed(state, start);
    if (elapsed > limitMs) return;
    state.platform.clock->SleepMs(limitMs - elapsed + 1);
  }
}

void sendBuf(UpgradeState& state, std::span<const uint8_t> block, bool waitKeyOnError) {
  if (!LinkGone(state) && HaltedBeforeWrite(state)) return;
  size_t sent = 0;
  while (sent < block.size()) {
    if (LinkGone(state) || PastPhaseDeadline(state)) {
      ReportGonePort(state);
      return;
    }
    const WriteResult wrote = state.link.portHandle->Write(block.subspan(sent));
    if (!wrote.ok) {
      PrintMessageFormatted(state, "sendBuf: WriteFile error\n");
      // A port that has gone takes nothing more; the key would only hold the
      // run before its error line.
      const bool keyWanted = waitKeyOnError && !state.options.batchRun && !state.link.portHandle->IsGone();
      if (keyWanted) state.platform.console->ReadKey();
    }
    const size_t taken = wrote.written < block.size() - sent ? wrote.written : block.size() - sent;
    sent += taken;
    state.link.bytesSent += taken;
  }
}

}  // namespace zr90
