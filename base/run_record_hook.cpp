// The run's hooks told one after the other.
#include "base/run_record_hook.h"

namespace zr90 {

// Each forwarder walks hooks_ in the order Add put them there and passes the event on unchanged.
// With no hooks added, it does nothing.
void RunHooks::Milestone(const UpgradeState& state, RunMilestone reached) {
  for (RunRecordHook* hook : hooks_) hook->Milestone(state, reached);
}

void RunHooks::PhaseStarted(const UpgradeState& state, UpgradePhase phase) {
  for (RunRecordHook* hook : hooks_) hook->PhaseStarted(state, phase);
}

void RunHooks::PhaseCompleted(const UpgradeState& state, UpgradePhase phase) {
  for (RunRecordHook* hook : hooks_) hook->PhaseCompleted(state, phase);
}

void RunHooks::ErrorLinePrinted(const UpgradeState& state, int code) {
  for (RunRecordHook* hook : hooks_) hook->ErrorLinePrinted(state, code);
}

void RunHooks::ProgressShown(const UpgradeState& state, int percent) {
  for (RunRecordHook* hook : hooks_) hook->ProgressShown(state, percent);
}

void RunHooks::DeviceWritingStarted(const UpgradeState& state, uint32_t waitMs) {
  for (RunRecordHook* hook : hooks_) hook->DeviceWritingStarted(state, waitMs);
}

bool RunHooks::RunEnded(const UpgradeState& state, RunEnding ending) {
  bool kept = true;
  // The call comes before && so that every hook hears the ending, even after an earlier one
  // returned false. Written as kept && call, short-circuiting would skip the later hooks. With no
  // hooks, kept stays true.
  for (RunRecordHook* hook : hooks_) kept = hook->RunEnded(state, ending) && kept;
  return kept;
}

}  // namespace zr90
