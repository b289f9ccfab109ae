// The lines in which each device's run tells its parent its identity and
// what it needs (before the question), its phases and, for a station's live
// view, its progress; and their readers on the parent's side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/console.h"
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
void ReportPhase(const PhaseReport& report);

/// Writes IdentityReportLine to standard error.
void ReportIdentity(const DeviceIdentity& device, const VersionNeeds& needs);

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

/// The run's console, which also tells each new percentage and the device's
/// wait on standard error (--report-progress); all else passes through.
class ProgressReportingConsole final : public Console {
 public:
  explicit ProgressReportingConsole(Console& shown) : shown_(shown) {}
  void Write(std::string_view text) override { shown_.Write(text); }
  int ReadKey() override { return shown_.ReadKey(); }
  void ShowEnding(RunEnding ending) override { shown_.ShowEnding(ending); }
  void ShowDeviceWriting(uint32_t waitMs) override;
  void ShowProgress(int percent) override;

 private:
  Console& shown_;
  int lastPercent_ = -1;
};

}  // namespace zr90
