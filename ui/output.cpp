// PrintMessage / PrintTrace and the run log "Log.txt". The log is flushed
// after every message so that it is complete even when the tool ends in an
// endless wait and the user closes the window.
#include "ui/output.h"

#include <cstdarg>
#include <cstdio>

#include "base/console.h"
#include "base/upgrade_state.h"

namespace zr90 {
namespace {

void WriteLog(UpgradeState& state, const char* text) {
  if (!state.output.runLog) return;
  std::fputs(text, state.output.runLog.get());
  std::fflush(state.output.runLog.get());
}

void FormatInto(UpgradeState& state, const char* format, va_list args) {
  std::vsnprintf(state.output.messageBuffer.data(), state.output.messageBuffer.size(), format, args);
}

}  // namespace

void OpenRunLog(UpgradeState& state) {
  state.output.runLog.reset(std::fopen(state.options.logPath.c_str(), "w"));
}

void PrintMessage(UpgradeState& state, const char* text) {
  if (state.output.OutputMode == kOutputNormal) WriteLog(state, text);
  state.platform.console->Write(text);
}

void PrintTrace(UpgradeState& state, const char* text) {
  if (state.output.OutputMode != kOutputVerbose) return;
  WriteLog(state, text);
  state.platform.console->Write(text);
}

void PrintMessageFormatted(UpgradeState& state, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatInto(state, format, args);
  va_end(args);
  PrintMessage(state, state.output.messageBuffer.data());
}

void PrintTraceFormatted(UpgradeState& state, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatInto(state, format, args);
  va_end(args);
  PrintTrace(state, state.output.messageBuffer.data());
}

void PrintConsoleOnly(UpgradeState& state, std::string_view text) {
  state.platform.console->Write(text);
}

}  // namespace zr90
