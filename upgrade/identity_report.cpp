// The identity line of each device's run and its reader.
#include "upgrade/identity_report.h"

#include <cstdio>

#include "base/upgrade_state.h"
#include "upgrade/version_report.h"

namespace zr90 {
namespace {

// Each parser first checks its tag as a prefix, so these texts must stay the same as the ones the
// reading side parses with.
constexpr std::string_view kIdentityTag = "zr90-identity";
constexpr std::string_view kPhaseTag = "zr90-phase";
constexpr std::string_view kProgressTag = "zr90-progress";
constexpr std::string_view kWaitTag = "zr90-wait";

// Flushed at once so that a parent reading this pipe gets each line while the run goes on, not
// when a buffer fills.
void WriteReport(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

// Example: serial 0x1A2B, software 3.4, BootLoader 1.2 and only the software needed give
// "zr90-identity 00001A2B 3.4 1.2 1 0". The %.*s format prints the tag by its size, so it needs no
// terminating null.
std::string IdentityReportLine(const DeviceIdentity& device, const VersionNeeds& needs) {
  char line[128];
  std::snprintf(line, sizeof line, "%.*s %08X %u.%u %u.%u %d %d\n", static_cast<int>(kIdentityTag.size()),
                kIdentityTag.data(), static_cast<unsigned>(device.serialNumber),
                static_cast<unsigned>(device.softwareMajor), static_cast<unsigned>(device.softwareMinor),
                static_cast<unsigned>(device.bootLoaderMajor), static_cast<unsigned>(device.bootLoaderMinor),
                static_cast<int>(needs.softwareUpdateNeeded), static_cast<int>(needs.bootLoaderUpdateNeeded));
  return line;
}

std::optional<SurveyedIdentity> ParseIdentityReport(std::string_view line) {
  if (!line.starts_with(kIdentityTag)) return std::nullopt;
  const std::string text(line.substr(kIdentityTag.size()));
  SurveyedIdentity identity;
  unsigned serial = 0, swMajor = 0, swMinor = 0, blMajor = 0, blMinor = 0;
  int swNeeded = 0, blNeeded = 0;
  // All seven fields must convert or the line is refused. %8X takes at most the eight hex digits
  // the writer pads the serial to.
  if (std::sscanf(text.c_str(), " %8X %u.%u %u.%u %d %d", &serial, &swMajor, &swMinor, &blMajor, &blMinor,
                  &swNeeded, &blNeeded) != 7) {
    return std::nullopt;
  }
  identity.serialNumber = serial;
  identity.softwareMajor = swMajor;
  identity.softwareMinor = swMinor;
  identity.bootLoaderMajor = blMajor;
  identity.bootLoaderMinor = blMinor;
  // Only 1 counts as needed; any other number reads as not needed.
  identity.softwareNeeded = swNeeded == 1;
  identity.bootLoaderNeeded = blNeeded == 1;
  return identity;
}

void ReportIdentity(const DeviceIdentity& device, const VersionNeeds& needs) {
  WriteReport(IdentityReportLine(device, needs));
}

std::string PhaseReportLine(const PhaseReport& report) {
  return std::string(kPhaseTag) + " " + std::to_string(PhaseNumber(report.phase)) +
         (report.completed ? " done\n" : " started\n");
}

std::optional<PhaseReport> ParsePhaseReport(std::string_view line) {
  if (!line.starts_with(kPhaseTag)) return std::nullopt;
  const std::string text(line.substr(kPhaseTag.size()));
  int number = 0;
  char word[16] = {};
  // %15s keeps the word within its 16-byte buffer.
  if (std::sscanf(text.c_str(), " %d %15s", &number, word) != 2) return std::nullopt;
  const std::optional<UpgradePhase> phase = PhaseNumbered(number);
  const std::string_view state(word);
  // The line is refused for a phase number PhaseNumbered does not know, or for a word other than
  // exactly "started" or "done".
  if (!phase || (state != "started" && state != "done")) return std::nullopt;
  return PhaseReport{*phase, state == "done"};
}

void ReportPhase(const PhaseReport& report) { WriteReport(PhaseReportLine(report)); }

std::string ProgressReportLine(const ProgressReport& report) {
  // A wait of zero or more wins over the percentage, so {.deviceWritingMs = 92000} gives
  // "zr90-wait 92000".
  if (report.deviceWritingMs >= 0) return std::string(kWaitTag) + " " + std::to_string(report.deviceWritingMs) + "\n";
  return std::string(kProgressTag) + " " + std::to_string(report.percent) + "\n";
}

std::optional<ProgressReport> ParseProgressReport(std::string_view line) {
  const bool wait = line.starts_with(kWaitTag);
  if (!wait && !line.starts_with(kProgressTag)) return std::nullopt;
  const std::string text(line.substr(wait ? kWaitTag.size() : kProgressTag.size()));
  long long value = -1;
  char after = 0;
  // A count of 1 means %c found nothing after the number, so any trailing character refuses the
  // line, as does a negative value. Only percentages have an upper bound, 100.
  if (std::sscanf(text.c_str(), " %lld%c", &value, &after) != 1 || value < 0) return std::nullopt;
  if (wait) return ProgressReport{.deviceWritingMs = value};
  if (value > 100) return std::nullopt;
  return ProgressReport{.percent = static_cast<int>(value)};
}

void ProgressReportingConsole::ShowDeviceWriting(uint32_t waitMs) {
  WriteReport(ProgressReportLine({.deviceWritingMs = waitMs}));
  // Every wait is told, with no check for repeats, before the wrapped console shows it.
  shown_.ShowDeviceWriting(waitMs);
}

void ProgressReportingConsole::ShowProgress(int percent) {
  // A percentage printed again (each phase's steps) is told once.
  if (percent != lastPercent_) WriteReport(ProgressReportLine({.percent = percent}));
  // lastPercent_ starts at -1, so the first percentage is always told: 0, 0, 47 tells 0 and 47.
  lastPercent_ = percent;
  shown_.ShowProgress(percent);
}

}  // namespace zr90
