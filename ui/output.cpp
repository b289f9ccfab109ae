// PrintMessage / PrintTrace and the run log "Log.txt". The log is flushed
// after every message so that it is complete even when the tool ends in an
// endless wait and the user closes the window.
#include "ui/output.h"

#include <cstdarg>
#include <cstdio>

#include "base/console.h"
#include "base/upgrade_state.h"
#include "ui/log_file.h"

namespace zr90 {
namespace {

void WriteLog(UpgradeState& state, const char* text) {
  if (!state.runLog) return;
  std::fputs(text, state.runLog.get());
  std::fflush(state.runLog.get());
}

void FormatInto(UpgradeState& state, const char* format, va_list args) {
  std::vsnprintf(state.messageBuffer.data(), state.messageBuffer.size(), format, args);
}

}  // namespace

void OpenRunLog(UpgradeState& state) {
  LogCreation creation = CreateLogFile(state.logPath, state.logPathChosen);
  state.runLog = std::move(creation.file);
  state.logFailure = std::move(creation.reason);
  state.logNotRegular = creation.notRegular;
}

void PrintMessage(UpgradeState& state, const char* text) {
  if (state.OutputMode == kOutputNormal) WriteLog(state, text);
  state.platform.console->Write(text);
}

void PrintTrace(UpgradeState& state, const char* text) {
  if (state.OutputMode != kOutputVerbose) return;
  WriteLog(state, text);
  state.platform.console->Write(text);
}

void PrintMessageFormatted(UpgradeState& state, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatInto(state, format, args);
  va_end(args);
  PrintMessage(state, state.messageBuffer.data());
}

void PrintTraceFormatted(UpgradeState& state, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatInto(state, format, args);
  va_end(args);
  PrintTrace(state, state.messageBuffer.data());
}

void PrintConsoleOnly(UpgradeState& state, std::string_view text) {
  state.platform.console->Write(text);
}

}  // namespace zr90
