// How a run ends, as a batch run or --all-devices reports it: the one table of
// exit statuses and their meanings that --help, the many-device summaries and
// the README's table (checked by a test) are made from.
#pragma once

#include <array>
#include <string_view>

namespace zr90 {

/// How a run ended, as a batch run reports it in its exit status. A default
/// run ends with 0 at its key press or waits without end.
enum class ExitStatus : int {
  kUpToDate = 0,     // the upgrade completed, or nothing was needed
  kPhaseFailed = 1,  // an upgrade phase failed: the device must be upgraded again
  kUsageError = 2,
  kNoDevice = 3,     // no ZR90 found, or the port's time-outs could not be set
  kRefused = 4,      // echo check, identity, authentication or App header refused
  kDeclined = 5,     // N or E at the question, or the input ended there
};

struct ExitStatusMeaning {
  int status;
  std::string_view meaning;  // --help and the README
  std::string_view brief;    // the --all-devices ending lines and summary table
};

inline constexpr std::array<ExitStatusMeaning, 8> kExitStatusMeanings{{
    {0, "the device is up to date: the upgrade completed, or nothing was needed", "up to date"},
    {1, "an upgrade phase failed (the \"UpdataN Error\" line): upgrade the device again",
     "phase failed, upgrade again"},
    {2, "usage error (also without --batch)", "usage error"},
    {3, "no ZR90 found, or the port's time-outs could not be set", "no device, or port time-outs not set"},
    {4, "the device refused: echo check, identity, authentication, App header", "refused by the device"},
    {5, "declined: N or E at the question, or standard input ended there", "declined"},
    {130, "interrupted by Ctrl-C", "interrupted"},
    {143, "ended by SIGTERM", "ended by SIGTERM"},
}};

/// The brief meaning of a status; "ended abnormally" for any other.
constexpr std::string_view ExitStatusBrief(int status) {
  for (const ExitStatusMeaning& row : kExitStatusMeanings) {
    if (row.status == status) return row.brief;
  }
  return "ended abnormally";
}

}  // namespace zr90
