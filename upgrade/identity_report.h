// The line in which each device's run tells its identity and what it needs,
// before the question, and its reader on the --all-devices side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace zr90
