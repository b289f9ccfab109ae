// The one table of how a device's run ends. Each row names its ending
// everywhere it is told: the exit status, the record's outcome, the page's
// state, the station's word and the users' guide's advice. --help, the
// README, the manual page, the record's schema, the page and the guide are
// made from it or held to it by tests.
// Beside it, the table of exit statuses: one meaning per status, which
// several endings may share, and the statuses that are no device's ending.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zr90 {

/// How a device's run ended, decided once by the run (upgrade/).
enum class RunEnding : uint8_t {
  kComplete,       // every needed image was sent and accepted
  kNothingNeeded,  // the device's versions needed no image
  kDeclined,       // N or E at the question, or the input ended there
  kRefused,        // the device refused: echo check, identity, authentication or App header
  kPhaseFailed,    // a phase failed: the device must be upgraded again
  kCablePulled,    // the port went away during the run (or a batch run's device fell silent)
  kNoDevice,       // the search found no ZR90, or the port's time-outs could not be set
  kNotVerified,    // --verify: read back after its upgrade, the device did not hold the carried versions
};

struct EndingRow {
  RunEnding ending;
  int exitStatus;                // --batch, and the record's exit_status
  std::string_view outcome;      // the record's "outcome"
  std::string_view pageState;    // the page's state and its stylesheet's key
  std::string_view stationWord;  // the station's line for the device
  std::string_view guideCase;    // the users' guide: what happened
  std::string_view whatToDo;     // the users' guide: what to do
};

/// One row per ending, in the order of RunEnding.
inline constexpr std::array<EndingRow, 8> kEndings{{
    {RunEnding::kComplete, 0, "complete", "complete", "complete", "upgrade complete",
     "nothing: the device runs the carried firmware"},
    {RunEnding::kNothingNeeded, 0, "up_to_date", "nothing-needed", "up to date", "nothing needed", "nothing"},
    {RunEnding::kDeclined, 5, "declined", "declined", "declined", "declined (`N`)",
     "nothing was written; run again and answer `Y` to upgrade"},
    {RunEnding::kRefused, 4, "refused", "refused", "refused by the device", "refused by the device",
     "see the `ErrorCode` line below; nothing was written"},
    {RunEnding::kPhaseFailed, 1, "phase_failed", "phase-failed", "phase failed, upgrade again",
     "an upgrade phase failed", "restart the ZR90 and run the upgrade again until it completes"},
    {RunEnding::kCablePulled, 1, "cable_pulled", "cable-pulled", "connection lost, upgrade again",
     "the cable was pulled (or the ZR90 switched off)", "connect the cable, restart the ZR90, run the upgrade again"},
    {RunEnding::kNoDevice, 3, "no_device", "no-device", "no ZR90 answered", "no ZR90 found",
     "see [When no ZR90 is found](#when-no-zr90-is-found)"},
    {RunEnding::kNotVerified, 6, "not_verified", "not-verified", "not verified: upgrade again",
     "not verified (`--verify`): read back, the ZR90 did not hold the carried versions",
     "restart the ZR90 and run the upgrade again"},
}};

constexpr const EndingRow& RowOf(RunEnding ending) { return kEndings[static_cast<size_t>(ending)]; }
constexpr int ExitStatusOf(RunEnding ending) { return RowOf(ending).exitStatus; }
constexpr std::string_view PageStateOf(RunEnding ending) { return RowOf(ending).pageState; }

/// The ending a parent reads from a device run's exit status: the first row
/// with it, and for 0 complete where the device needed an upgrade. None for
/// a status that ends no device's run. A parent cannot tell a pulled cable
/// from a failed phase by the status alone: the run's ending line
/// (upgrade/parent_report.h) does.
constexpr std::optional<RunEnding> EndingOfStatus(int status, bool upgradeNeeded) {
  if (status == ExitStatusOf(RunEnding::kComplete)) {
    return upgradeNeeded ? RunEnding::kComplete : RunEnding::kNothingNeeded;
  }
  for (const EndingRow& row : kEndings) {
    if (row.exitStatus == status) return row.ending;
  }
  return std::nullopt;
}

/// The ending whose record outcome this is; none for any other text.
constexpr std::optional<RunEnding> EndingOfOutcome(std::string_view outcome) {
  for (const EndingRow& row : kEndings) {
    if (row.outcome == outcome) return row.ending;
  }
  return std::nullopt;
}

/// The record's outcome of a run that a signal cut short: no ending.
inline constexpr std::string_view kInterruptedOutcome = "interrupted";

/// The statuses the process exits with that end no device's run.
inline constexpr int kUsageErrorStatus = 2;  // also without --batch
inline constexpr int kInterruptedStatus = 130;
inline constexpr int kTerminatedStatus = 143;

struct ExitStatusMeaning {
  int status;
  std::string_view meaning;  // --help, the README and the manual page
  std::string_view brief;    // the --all-devices ending lines and summary table
};

/// Every status the process exits with, once each.
inline constexpr std::array<ExitStatusMeaning, 9> kExitStatuses{{
    {0, "the device is up to date: the upgrade completed, or nothing was needed", "up to date"},
    {1, "an upgrade phase failed (the \"UpdataN Error\" line): upgrade the device again",
     "phase failed, upgrade again"},
    {kUsageErrorStatus, "usage error (also without --batch)", "usage error"},
    {3, "no ZR90 found, or the port's time-outs could not be set", "no device, or port time-outs not set"},
    {4, "the device refused: echo check, identity, authentication, App header", "refused by the device"},
    {5, "declined: N or E at the question, or standard input ended there", "declined"},
    {6, "not verified (--verify): the device did not answer with the carried versions after its upgrade: upgrade it again",
     "not verified: upgrade again"},
    {kInterruptedStatus, "interrupted by Ctrl-C", "interrupted"},
    {kTerminatedStatus, "ended by SIGTERM", "ended by SIGTERM"},
}};

/// The brief meaning of a status; "ended abnormally" for any other.
constexpr std::string_view ExitStatusBrief(int status) {
  for (const ExitStatusMeaning& row : kExitStatuses) {
    if (row.status == status) return row.brief;
  }
  return "ended abnormally";
}

namespace endings_detail {
constexpr bool RowsInEnumOrderWithKnownStatuses() {
  for (size_t i = 0; i < kEndings.size(); ++i) {
    if (static_cast<size_t>(kEndings[i].ending) != i) return false;
    bool known = false;
    for (const ExitStatusMeaning& status : kExitStatuses) known = known || status.status == kEndings[i].exitStatus;
    if (!known || kEndings[i].exitStatus == kUsageErrorStatus) return false;
  }
  return true;
}
}  // namespace endings_detail
static_assert(endings_detail::RowsInEnumOrderWithKnownStatuses(),
              "kEndings: one row per RunEnding in its order, each with a device status of kExitStatuses");

}  // namespace zr90
