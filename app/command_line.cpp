// Command-line parsing.
#include "app/command_line.h"

#include <filesystem>
#include <system_error>

namespace zr90 {

const std::string_view kUsageText =
    "Usage: zr90-upgrade [--port PATH]... [--yes] [--batch] [--log PATH]\n"
    "       zr90-upgrade --all-devices [--port PATH]... [--yes] [--log PATH]\n"
    "       zr90-upgrade --station [--port PATH]... [--log PATH]\n"
    "\n"
    "Finds the ZR90 on a serial port, shows its versions beside the versions\n"
    "this tool carries, asks Y or N, and upgrades it. The run log goes to\n"
    "Log.txt in the working directory. Engineering mode is switched on by\n"
    "Vantorel_ZR90.ini beside the program.\n"
    "\n"
    "Options:\n"
    "  --port PATH     try this port instead of the system's list of serial ports;\n"
    "                  may be given more than once (tried in the order given)\n"
    "  --yes           answer the question Y without reading the keyboard\n"
    "  --batch         never wait for a key or without end: exit with a status\n"
    "                  (below) where the tool would wait; the device's own update\n"
    "                  wait after the BootLoader still runs in full. Where the\n"
    "                  device may take its time (an erase, a block's sum), five\n"
    "                  minutes of silence count as a pulled cable. Without --yes\n"
    "                  the question is still read from standard input.\n"
    "  --log PATH      write the run log to PATH instead of Log.txt; with --batch\n"
    "                  or --all-devices a PATH that cannot be created is a usage\n"
    "                  error (status 2)\n"
    "  --all-devices   upgrade every ZR90 on the listed ports at once, each as a\n"
    "                  batch run with its own log (Log-PORT.txt in the working\n"
    "                  directory, or NAME-PORT.EXT beside --log NAME.EXT): one\n"
    "                  line per device found, one question for all (or --yes),\n"
    "                  a line per device as it ends, then a summary table\n"
    "  --station       a factory line: watch the listed ports (the system's, or\n"
    "                  the --port paths, which need not exist yet) and upgrade\n"
    "                  each ZR90 as its port appears, in parallel with the runs\n"
    "                  going, each as a batch run with --yes and its own log\n"
    "                  (Log-PORT-TIME.txt, or NAME-PORT-TIME.EXT beside --log\n"
    "                  NAME.EXT; TIME in UTC). A port gets its next run only\n"
    "                  after it has gone. A line per device as it ends (port,\n"
    "                  serial, versions before -> after, result) and a running\n"
    "                  tally. Ctrl-C or SIGTERM: no new runs, the runs going\n"
    "                  finish (a second one interrupts them), then the tally\n"
    "  --report-identity  (used by --all-devices and --station in each device's\n"
    "                  own run) print the device's identity on standard error\n"
    "                  before the question\n"
    "  --help          show this text\n"
    "  --version       show the tool's version and the release it carries\n"
    "\n"
    "Exit status with --batch, --all-devices or --station (a run without them\n"
    "exits 0 after its final key press):\n"
    "  0    the device is up to date: the upgrade completed, or nothing was needed\n"
    "  1    an upgrade phase failed (\"UpdataN Error\"): upgrade the device again\n"
    "  2    usage error\n"
    "  3    no ZR90 found, or the port's time-outs could not be set\n"
    "  4    the device refused: echo check, identity, authentication, App header\n"
    "  5    declined: N or E at the question, or standard input ended there\n"
    "  130  interrupted by Ctrl-C; 143 ended by SIGTERM\n"
    "With --all-devices or --station: 0 only when every device ended up to\n"
    "date, otherwise the highest status of all devices.\n";

const std::string_view kVersionText = "zr90-upgrade 1.7\n";

namespace {

CommandLine Refuse(std::string error) {
  CommandLine line;
  line.action = CommandAction::kUsageError;
  line.error = std::move(error);
  return line;
}

// "--name VALUE" or "--name=VALUE" with a value that is not empty.
bool TakeValue(std::string_view name, int argc, const char* const* argv, int& i, std::string& value) {
  const std::string_view arg = argv[i];
  if (arg == name && i + 1 < argc && argv[i + 1][0] != '\0') {
    value = argv[++i];
    return true;
  }
  if (arg.size() > name.size() + 1 && arg.starts_with(name) && arg[name.size()] == '=') {
    value = arg.substr(name.size() + 1);
    return true;
  }
  return false;
}

bool NamesFolder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

}  // namespace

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
    std::string value;
    if (TakeValue("--port", argc, argv, i, value)) {
      line.ports.push_back(std::move(value));
    } else if (TakeValue("--log", argc, argv, i, value)) {
      line.logPath = std::move(value);
    } else if (arg == "--yes") {
      line.answerYes = true;
    } else if (arg == "--batch") {
      line.batch = true;
    } else if (arg == "--all-devices" || arg == "--station") {
      const CommandAction action = arg == "--station" ? CommandAction::kStation : CommandAction::kAllDevices;
      if (line.action != CommandAction::kRun && line.action != action) {
        return Refuse("--all-devices and --station do not go together");
      }
      line.action = action;
    } else if (arg == "--report-identity") {
      line.reportIdentity = true;
    } else if (arg == "--port" || arg == "--log" || arg.starts_with("--port=") || arg.starts_with("--log=")) {
      return Refuse(std::string(arg.starts_with("--port") ? "--port" : "--log") + " needs a path");
    } else {
      return Refuse("unknown argument: " + std::string(arg));
    }
  }
  if (!line.logPath.empty() && NamesFolder(line.logPath)) {
    return Refuse("--log names a folder, not a file: " + line.logPath);
  }
  if (line.action == CommandAction::kAllDevices) line.batch = true;
  if (line.action == CommandAction::kStation) line.batch = line.answerYes = true;
  return line;
}

}  // namespace zr90
