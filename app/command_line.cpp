// Command-line parsing.
#include "app/command_line.h"

namespace zr90 {

const std::string_view kUsageText =
    "Usage: zr90-upgrade [--port PATH]...\n"
    "\n"
    "Finds the ZR90 on a serial port, shows its versions beside the versions\n"
    "this tool carries, asks Y or N, and upgrades it. The run log goes to\n"
    "Log.txt in the working directory. Engineering mode is switched on by\n"
    "Vantorel_ZR90.ini beside the program.\n"
    "\n"
    "Options:\n"
    "  --port PATH   try this port instead of the system's list of serial ports;\n"
    "                may be given more than once (tried in the order given)\n"
    "  --help        show this text\n"
    "  --version     show the tool's version and the release it carries\n";

const std::string_view kVersionText = "zr90-upgrade 1.7\n";

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      line.action = CommandAction::kHelp;
      return line;
    }
    if (arg == "--version") {
      line.action = CommandAction::kVersion;
      return line;
    }
    if (arg == "--port" && i + 1 < argc && argv[i + 1][0] != '\0') {
      line.ports.emplace_back(argv[++i]);
      continue;
    }
    if (arg.starts_with("--port=") && arg.size() > 7) {
      line.ports.emplace_back(arg.substr(7));
      continue;
    }
    line.action = CommandAction::kUsageError;
    line.error = arg == "--port" ? "--port needs a path" : "unknown argument: " + std::string(arg);
    return line;
  }
  return line;
}

}  // namespace zr90
