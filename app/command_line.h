// The options the tool takes beyond its default run: --port to replace the
// system's port list; --yes, --batch and --log for scripts; --all-devices
// for a factory bench; --station for a factory line; --report for a
// machine-readable record of each device run; --help and --version.
// Without arguments the tool behaves exactly as it always has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/upgrade_state.h"

namespace zr90 {

enum class CommandAction { kRun, kAllDevices, kStation, kHelp, kVersion, kUsageError };

struct CommandLine {
  CommandAction action = CommandAction::kRun;
  std::vector<std::string> ports;  // in the order given
  bool answerYes = false;          // --yes (always on with --station)
  bool batch = false;              // --batch (always on with --all-devices and --station)
  std::string logPath;             // --log; empty: Log.txt in the working directory
  std::string reportPath;          // --report; empty: no record is kept
  bool reportIdentity = false;     // --report-identity: one run of --all-devices or --station
  ReadBackOptions readBack;        // --verify, --verify-within, --skip-current, --upgraded-here
  uint32_t rememberMinutes = 60;   // --remember: how long a station reads back a unit it upgraded
  bool reportProgress = false;     // --report-progress: one run of --station, for its live view
  size_t maxRuns = 0;              // --max-runs: the station's runs at once; 0: what the system allows
  std::string error;               // for kUsageError
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

/// The options part of --help.
extern const std::string_view kUsageText;
/// The whole of --help: the options, then the exit statuses.
std::string UsageText();
/// What a usage error prints: the error, then one line of usage that points to --help.
std::string UsageErrorText(std::string_view error);
extern const std::string_view kVersionText;

}  // namespace zr90
