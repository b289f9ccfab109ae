// What a run tells the record that --report keeps (upgrade/run_record.h): the
// moments where what the record shows has changed, each phase's start and
// completion, and the ending the run reached. A run without --report has no
// hook and tells nothing; the hook never changes what the run does.
#pragma once

#include <cstdint>

#include "base/upgrade_phase.h"

namespace zr90 {

struct UpgradeState;
enum class RunEnding : uint8_t;

/// How far the run has come, in the order a run passes these points.
enum class RunMilestone {
  kStarted,
  kDeviceFound,   // the device answered on devicePortPath
  kIdentityRead,  // serial number, versions and what it needs known
  kDecided,       // the question answered
};

class RunRecordHook {
 public:
  virtual ~RunRecordHook() = default;

  virtual void Milestone(const UpgradeState& state, RunMilestone reached) = 0;

  /// The phase starts (its marker byte is about to go out).
  virtual void PhaseStarted(const UpgradeState& state, UpgradePhase phase) = 0;

  /// The running phase completed; a phase that fails ends with the run.
  virtual void PhaseCompleted(const UpgradeState& state) = 0;

  /// The run printed the line "ErrorCode_N..." (on the console and in its
  /// log), with N.
  virtual void ErrorLinePrinted(const UpgradeState& state, int code) = 0;

  /// The run reached this ending (base/run_endings.h): before the batch
  /// exit, the endless wait or the final key press. Called once per run.
  /// False when the record could not be written (and that was said on
  /// standard error).
  virtual bool RunEnded(const UpgradeState& state, RunEnding ending) = 0;
};

}  // namespace zr90
