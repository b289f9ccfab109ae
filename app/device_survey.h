// What --all-devices needs beside the single run: each device's run tells
// its identity in one line before the question, the per-device log name,
// and the lines of the survey, the endings and the summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zr90 {

struct UpgradeState;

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
std::string IdentityReportLine(UpgradeState& state);
std::optional<SurveyedIdentity> ParseIdentityReport(std::string_view line);

/// Writes IdentityReportLine to standard error.
void ReportIdentity(UpgradeState& state);

/// The run log of the device on this port: Log-TAG.txt in the working
/// directory, or NAME-TAG.EXT beside --log NAME.EXT, where TAG is the port's
/// name in characters that any file system takes.
std::string DeviceLogPath(std::string_view logOption, std::string_view portName);

/// "ttyUSB0: ZR-0012ABCD, software 3.3, BootLoader 1.2: needs software"
std::string SurveyLine(std::string_view portName, const SurveyedIdentity& identity);

/// "up to date", "phase failed" ... for an exit status.
std::string_view StatusMeaning(int exitStatus);

}  // namespace zr90
