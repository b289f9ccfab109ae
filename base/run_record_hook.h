// What a run tells those who follow it: the record that --report keeps
// (upgrade/run_record.h) and the lines a device's run of many tells its
// parent (upgrade/parent_report.h). They hear the moments where what the
// run knows has changed, each phase's start and completion, the percentage
// shown, the device's BootLoader wait and the ending the run reached. A run
// with no hook tells nothing; a hook never changes what the run does.
#pragma once

#include <cstdint>
#include <vector>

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

  /// The phase completed; a phase that fails ends with the run.
  virtual void PhaseCompleted(const UpgradeState& state, UpgradePhase phase) = 0;

  /// The run printed the line "ErrorCode_N..." (on the console and in its
  /// log), with N.
  virtual void ErrorLinePrinted(const UpgradeState& state, int code) = 0;

  /// The console was given the run's percentage (again with each phase's
  /// steps, so the same one may come more than once).
  virtual void ProgressShown(const UpgradeState& state, int percent) = 0;

  /// The device starts writing its BootLoader; the run waits this long.
  virtual void DeviceWritingStarted(const UpgradeState& state, uint32_t waitMs) = 0;

  /// The run reached this ending (base/run_endings.h): before the batch
  /// exit, the endless wait or the final key press. Called once per run.
  /// False when the hook could not keep it (a record not written, which
  /// was said on standard error).
  virtual bool RunEnded(const UpgradeState& state, RunEnding ending) = 0;
};

/// The hooks of one run, each told every event in the order they were
/// added. Empty by default: a run without --report or a parent tells nobody.
class RunHooks final : public RunRecordHook {
 public:
  void Add(RunRecordHook& hook) { hooks_.push_back(&hook); }
  bool Empty() const { return hooks_.empty(); }

  void Milestone(const UpgradeState& state, RunMilestone reached) override;
  void PhaseStarted(const UpgradeState& state, UpgradePhase phase) override;
  void PhaseCompleted(const UpgradeState& state, UpgradePhase phase) override;
  void ErrorLinePrinted(const UpgradeState& state, int code) override;
  void ProgressShown(const UpgradeState& state, int percent) override;
  void DeviceWritingStarted(const UpgradeState& state, uint32_t waitMs) override;
  /// Every hook hears the ending; false when any of them could not keep it.
  bool RunEnded(const UpgradeState& state, RunEnding ending) override;

 private:
  std::vector<RunRecordHook*> hooks_;
};

}  // namespace zr90
