// The lines a device's run tells its parent, the hook that writes them, and
// their readers.
#include "upgrade/parent_report.h"

#include <cstdio>
#include <utility>

#include "base/run_endings.h"
#include "base/upgrade_state.h"
#include "upgrade/read_back.h"
#include "upgrade/version_report.h"

namespace zr90 {
namespace {

constexpr std::string_view kIdentityTag = "zr90-identity";
constexpr std::string_view kPhaseTag = "zr90-phase";
constexpr std::string_view kProgressTag = "zr90-progress";
constexpr std::string_view kWaitTag = "zr90-wait";
// Unlike the other tags, this one carries its space, so what follows it is the outcome word alone.
constexpr std::string_view kEndingTag = "zr90-ending ";

}  // namespace

std::string IdentityReportLine(const DeviceIdentity& device, const VersionNeeds& needs) {
  char line[128];
  // This is the layout ParseIdentityReport reads: the tag, the serial as eight zero-padded
  // uppercase hex digits, software and BootLoader as major.minor, then each needs flag as an
  // integer.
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
  // All seven fields must convert; a needed flag counts only when it is exactly 1.
  if (std::sscanf(text.c_str(), " %8X %u.%u %u.%u %d %d", &serial, &swMajor, &swMinor, &blMajor, &blMinor,
                  &swNeeded, &blNeeded) != 7) {
    return std::nullopt;
  }
  identity.serialNumber = serial;
  identity.softwareMajor = swMajor;
  identity.softwareMinor = swMinor;
  identity.bootLoaderMajor = blMajor;
  identity.bootLoaderMinor = blMinor;
  identity.softwareNeeded = swNeeded == 1;
  identity.bootLoaderNeeded = blNeeded == 1;
  return identity;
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
  // %15s bounds the word to its 16-byte buffer, and PhaseNumbered refuses a number that names no
  // phase.
  if (std::sscanf(text.c_str(), " %d %15s", &number, word) != 2) return std::nullopt;
  const std::optional<UpgradePhase> phase = PhaseNumbered(number);
  const std::string_view state(word);
  if (!phase || (state != "started" && state != "done")) return std::nullopt;
  return PhaseReport{*phase, state == "done"};
}

std::string ProgressReportLine(const ProgressReport& report) {
  // A non-negative wait wins over the percentage, so one report gives one line: {.percent = 47}
  // gives "zr90-progress 47".
  if (report.deviceWritingMs >= 0) return std::string(kWaitTag) + " " + std::to_string(report.deviceWritingMs) + "\n";
  return std::string(kProgressTag) + " " + std::to_string(report.percent) + "\n";
}

std::optional<ProgressReport> ParseProgressReport(std::string_view line) {
  const bool wait = line.starts_with(kWaitTag);
  if (!wait && !line.starts_with(kProgressTag)) return std::nullopt;
  const std::string text(line.substr(wait ? kWaitTag.size() : kProgressTag.size()));
  long long value = -1;
  char after = 0;
  // A count of 1 means nothing follows the number. Trailing text or a negative value refuses the
  // line, and only percentages are capped at 100.
  if (std::sscanf(text.c_str(), " %lld%c", &value, &after) != 1 || value < 0) return std::nullopt;
  if (wait) return ProgressReport{.deviceWritingMs = value};
  if (value > 100) return std::nullopt;
  return ProgressReport{.percent = static_cast<int>(value)};
}

std::string EndingReportLine(RunEnding ending) {
  // The outcome text is the record's, so EndingOfOutcome on the reading side can map it back to
  // the same RunEnding.
  return std::string(kEndingTag) + std::string(RowOf(ending).outcome) + "\n";
}

std::optional<RunEnding> ParseEndingReport(std::string_view line) {
  if (!line.starts_with(kEndingTag)) return std::nullopt;
  return EndingOfOutcome(line.substr(kEndingTag.size()));
}

ParentReport::ParentReport(ParentReportOptions options, LineWriter write)
    : options_(options), write_(std::move(write)) {}

void ParentReport::WriteToStandardError(const std::string& line) {
  // Flushed at once so that the parent's pipe sees each line as it is written.
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// The identity goes out before the question, for the parent to ask once.
void ParentReport::Milestone(const UpgradeState& state, RunMilestone reached) {
  if (!options_.identity || reached != RunMilestone::kIdentityRead) return;
  // The needs are the decision's flags as they stand when this milestone is reached, so the parent
  // is told what the run is set to write.
  const VersionNeeds needs{state.decision.softwareUpdateNeeded, state.decision.bootLoaderUpdateNeeded};
  write_(IdentityReportLine(state.device.deviceIdentity, needs));
}

void ParentReport::PhaseStarted(const UpgradeState&, UpgradePhase phase) {
  // Each start and each completion is a line of its own, so a parent can tell a phase that began
  // but never completed.
  if (options_.identity) write_(PhaseReportLine({phase, false}));
}

void ParentReport::PhaseCompleted(const UpgradeState&, UpgradePhase phase) {
  if (options_.identity) write_(PhaseReportLine({phase, true}));
}

// Error lines tell the parent nothing; the run's ending reaches it through RunEnded.
void ParentReport::ErrorLinePrinted(const UpgradeState&, int) {}

// A percentage shown again (each phase's steps) is told once.
void ParentReport::ProgressShown(const UpgradeState&, int percent) {
  // lastPercent_ is updated even with progress off. Because it starts at -1, the first percentage
  // is always told, so 0, 0, 47 writes 0 and 47.
  if (options_.progress && percent != lastPercent_) write_(ProgressReportLine({.percent = percent}));
  lastPercent_ = percent;
}

void ParentReport::DeviceWritingStarted(const UpgradeState&, uint32_t waitMs) {
  // Waits are not checked for repeats; each call writes one "zr90-wait" line.
  if (options_.progress) write_(ProgressReportLine({.deviceWritingMs = waitMs}));
}

// What the read-back found comes before the ending it decided.
bool ParentReport::RunEnded(const UpgradeState& state, RunEnding ending) {
  // Without the identity option nothing is written; true is returned on every path.
  if (!options_.identity) return true;
  // kNotRead means no read-back ran, so there is no line. ReadBackReportLine ends without a
  // newline, hence the one added here.
  if (state.readBack.result != ReadBackResult::kNotRead) write_(ReadBackReportLine(state.readBack) + "\n");
  write_(EndingReportLine(ending));
  return true;
}

}  // namespace zr90
