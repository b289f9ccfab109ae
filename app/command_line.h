// The few options the tool takes beyond its specified behaviour: --port to
// replace the system's port list, --help and --version. Without arguments the
// tool behaves exactly as it always has.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zr90 {

enum class CommandAction { kRun, kHelp, kVersion, kUsageError };

struct CommandLine {
  CommandAction action = CommandAction::kRun;
  std::vector<std::string> ports;  // in the order given
  std::string error;               // for kUsageError
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

extern const std::string_view kUsageText;
extern const std::string_view kVersionText;

}  // namespace zr90
