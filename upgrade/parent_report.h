// The lines in which each device's run tells its parent its identity and
// what it needs (before the question), its phases, what the read-back found
// and its ending and, for a station's live view, its progress; the hook that
// writes them on standard error, told by the run as the record is; and their
// readers on the parent's side.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/run_record_hook.h"
#include "base/upgrade_phase.h"

namespace zr90 {

struct DeviceIdentity;
struct VersionNeeds;

struct SurveyedIdentity {
  uint32_t serialNumber = 0;
  uint32_t softwareMajor = 0;
  uint32_t softwareMinor = 0;
  uint32_t bootLoaderMajor = 0;
  uint32_t bootLoaderMinor = 0;
  bool softwareNeeded = false;
  bool bootLoaderNeeded = false;

  bool NeedsUpdate() const { return softwareNeeded || bootLoaderNeeded; }
};

/// The device's identity and what it needs, as one line that
/// ParseIdentityReport reads back.
std::string IdentityReportLine(const DeviceIdentity& device, const VersionNeeds& needs);
std::optional<SurveyedIdentity> ParseIdentityReport(std::string_view line);

/// A phase of the run, by its number, as it starts and as it
/// completes, one line each, so that the many-device side knows what the
/// device holds after a run that ended early: "zr90-phase 2 started".
struct PhaseReport {
  UpgradePhase phase = UpgradePhase::kSpi;
  bool completed = false;
};
std::string PhaseReportLine(const PhaseReport& report);
std::optional<PhaseReport> ParsePhaseReport(std::string_view line);

/// What a station's live view shows of a run beside its phases: the run's
/// percentage as its progress line is printed ("zr90-progress 47"), and the
/// time the device takes to write its BootLoader, told as that wait starts
/// ("zr90-wait 92000", in milliseconds).
struct ProgressReport {
  int percent = -1;               // -1: not a percentage
  int64_t deviceWritingMs = -1;   // -1: not the device's wait
};
std::string ProgressReportLine(const ProgressReport& report);
std::optional<ProgressReport> ParseProgressReport(std::string_view line);

/// The ending the run reached, told as it ends so that the parent need not
/// guess it from the exit status, which several endings share (a pulled
/// cable and a failed phase both exit 1): "zr90-ending cable_pulled", with
/// the record's outcome of base/run_endings.h.
std::string EndingReportLine(RunEnding ending);
std::optional<RunEnding> ParseEndingReport(std::string_view line);

/// Which of the parent's lines a device's run tells.
struct ParentReportOptions {
  bool identity = false;  // --report-identity: identity, phases, read-back, ending
  bool progress = false;  // --report-progress: percentages and the device's wait
};

/// The hook that tells the parent of --all-devices or --station the run's
/// lines as the run reaches each point, each once, through write (standard
/// error by default).
class ParentReport final : public RunRecordHook {
 public:
  using LineWriter = std::function<void(const std::string& line)>;
  explicit ParentReport(ParentReportOptions options, LineWriter write = WriteToStandardError);

  void Milestone(const UpgradeState& state, RunMilestone reached) override;
  void PhaseStarted(const UpgradeState& state, UpgradePhase phase) override;
  void PhaseCompleted(const UpgradeState& state, UpgradePhase phase) override;
  void ErrorLinePrinted(const UpgradeState& state, int code) override;
  void ProgressShown(const UpgradeState& state, int percent) override;
  void DeviceWritingStarted(const UpgradeState& state, uint32_t waitMs) override;
  bool RunEnded(const UpgradeState& state, RunEnding ending) override;

  /// Each line written at once, so that the parent reads it as it comes.
  static void WriteToStandardError(const std::string& line);

 private:
  ParentReportOptions options_;
  LineWriter write_;
  int lastPercent_ = -1;
};

}  // namespace zr90
