// PrintMessage / PrintTrace and the run log "Log.txt". The log is flushed
// after every message so that it is complete even when the tool ends in an
// endless wait and the user closes the window.
#include "ui/output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "base/log_file.h"
#include "base/run_record_hook.h"
#include "base/upgrade_state.h"
#include "ui/error_codes.h"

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

LogCreation CreateLog(UpgradeState& state, const std::string& path, bool exclusive) {
  if (state.platform.logFiles != nullptr) return state.platform.logFiles->Create(path, exclusive);
  LogCreation creation;
  creation.file.reset(std::fopen(path.c_str(), "w"));
  if (!creation.file) creation.reason = std::strerror(errno);
  return creation;
}

void OpenRunLog(UpgradeState& state) {
  LogCreation creation = CreateLog(state, state.options.logPath, state.options.logPathChosen);
  state.output.runLog = std::move(creation.file);
  state.output.logFailure = std::move(creation.reason);
  state.output.logNotRegular = creation.notRegular;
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
  // The run's hooks (the record of --report) hear the error lines it printed.
  const int code = ErrorCodeOfLine(state.output.messageBuffer.data());
  if (code >= 0) state.options.hooks.ErrorLinePrinted(state, code);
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
