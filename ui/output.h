// Console output and the run log. Every message is formatted into the one
// messageBuffer and printed with PrintMessage (console, and "Log.txt" in
// normal mode) or PrintTrace (verbose mode only). A few low-level diagnostics
// go to the console only and never reach the log.
#pragma once

#include <string>
#include <string_view>

#include "base/log_file.h"

namespace zr90 {

struct UpgradeState;

/// Creates a run log through the platform's LogFiles (without one, as the C
/// library opens files: a test rig's).
LogCreation CreateLog(UpgradeState& state, const std::string& path, bool exclusive);

/// Opens the run log with mode "w" (emptying an earlier run's log), only as
/// a regular file, and held for this run alone when --log chose it. When it
/// cannot be created the run goes on with console output alone (logFailure
/// says why); the console is told once, at the first message.
void OpenRunLog(UpgradeState& state);

void PrintMessage(UpgradeState& state, const char* text);
void PrintTrace(UpgradeState& state, const char* text);

/// Formats into messageBuffer (C-style), then PrintMessage / PrintTrace.
[[gnu::format(printf, 2, 3)]] void PrintMessageFormatted(UpgradeState& state, const char* format, ...);
[[gnu::format(printf, 2, 3)]] void PrintTraceFormatted(UpgradeState& state, const char* format, ...);

/// Direct console output that never reaches the log.
void PrintConsoleOnly(UpgradeState& state, std::string_view text);

}  // namespace zr90
