// Command-line parsing.
#include "app/command_line.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/run_endings.h"
#include "upgrade/read_back.h"
#include "base/tool_version.h"

namespace zr90 {

// Each option named here is read by ParseCommandLine, and the rules between options that this text
// states (which options need --batch, --all-devices, --station or --verify) are enforced there and
// in ReadBackOptionsError, so a change to one side must be made on the other as well.
const std::string_view kUsageText =
    "Usage: zr90-upgrade [--port PATH]... [--yes] [--batch] [--log PATH] [--report FILE]\n"
    "       zr90-upgrade --all-devices [--port PATH]... [--yes] [--log PATH] [--report FILE]\n"
    "       zr90-upgrade --station [--port PATH]... [--log PATH] [--report FILE]\n"
    "                    [--max-runs N]\n"
    "       with --batch, --all-devices or --station also: [--verify [--verify-within S]]\n"
    "       [--skip-current]; with --station also: [--remember MINUTES]\n"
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
    "  --batch         never wait for the final key or without end: exit with a\n"
    "                  status (below) where the tool would wait; the device's own\n"
    "                  update wait after the BootLoader still runs in full. Where the\n"
    "                  device may take its time (an erase, a block's sum), five\n"
    "                  minutes of silence count as a pulled cable, and so do five\n"
    "                  minutes of the device rejecting one block that would be\n"
    "                  sent again without limit. A phase past its deadline (4 x its\n"
    "                  bytes' time at 115200 baud, 50 ms a block, its mandated\n"
    "                  waits, 300 s) fails likewise. Without --yes the answer to the\n"
    "                  question is read from standard input, and the run waits\n"
    "                  there for it (its end counts as N).\n"
    "  --log PATH      write the run log to PATH instead of Log.txt; with --batch\n"
    "                  or --all-devices a PATH that cannot be created is a usage\n"
    "                  error (status 2)\n"
    "  --report FILE   append one line of JSON per device run to FILE when the run\n"
    "                  ends (also when Ctrl-C or SIGTERM ends it): times, PC, port,\n"
    "                  the carried release with each image's SHA-256, the device's\n"
    "                  serial number and versions before and after, what it needed,\n"
    "                  each phase run, the outcome, the exit status and the log's\n"
    "                  path. With --all-devices or --station each device's run\n"
    "                  appends its own line. Runs may share FILE: each line is\n"
    "                  written whole. A run without --batch records the status\n"
    "                  its ending has below. FILE must be a regular file that can\n"
    "                  be opened for appending, not another user's link in a\n"
    "                  shared folder such as /tmp, nor the run's log: otherwise a\n"
    "                  usage error. A record FILE does not take whole (a full\n"
    "                  disk) is left out and said on standard error, and a batch\n"
    "                  run then ends 2 at least.\n"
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
    "                  tally. Ctrl-C, SIGTERM or SIGHUP: no new runs, the runs\n"
    "                  going finish (a second one interrupts them), then the\n"
    "                  tally\n"
    "  --max-runs N    (with --station) at most N runs at once; a port beyond\n"
    "                  them waits its turn. Default: what the open-file limit\n"
    "                  allows (ulimit -n 1024: 502; on Windows 256)\n"
    "  --verify        (with --batch, --all-devices or --station) after a run that\n"
    "                  ended complete, wait for the device to answer again (on its\n"
    "                  port, or on the port it comes back on if its port went\n"
    "                  away), read its identity, answer its question N, and\n"
    "                  compare its versions with the carried ones for each image\n"
    "                  sent (and see that it needs none of the others): equal, the\n"
    "                  run ends complete and \"verified\"; other versions, or no\n"
    "                  answer in time, end with status 6\n"
    "  --verify-within S  how long --verify waits for the device to answer\n"
    "                  again, in seconds (default 120)\n"
    "  --skip-current  (with --batch, --all-devices or --station) a device whose\n"
    "                  software and BootLoader both equal the carried ones is\n"
    "                  read and left alone, as up to date (without it, equal\n"
    "                  software is sent again)\n"
    "  --remember MINUTES  (with --station) a device whose serial number\n"
    "                  completed its upgrade at this station in the last MINUTES\n"
    "                  minutes (default 60; 0: none) is read back, not upgraded\n"
    "                  again, when it comes back: \"already upgraded, verified\n"
    "                  3.4 / 1.4\" (status 0), or status 6 when it holds other\n"
    "                  versions (its next appearance is upgraded)\n"
    "  --upgraded-here SERIAL[,SERIAL]...  (used by --station in each device's\n"
    "                  own run) read these devices back instead of upgrading them\n"
    "  --report-identity  (used by --all-devices and --station in each device's\n"
    "                  own run) print the device's identity on standard error\n"
    "                  before the question, each phase as it starts and ends,\n"
    "                  what the read-back found and how the run ended\n"
    "  --report-progress  (used by --station in each device's own run) print\n"
    "                  each new percentage on standard error, and the time the\n"
    "                  device takes to write its BootLoader as that wait starts\n"
    "  --help, /?      show this text\n"
    "  --version       show the tool's version and the release it carries\n"
    "\n"
    "Examples:\n"
    "  zr90-upgrade --port COM3            on Windows: try only COM3\n"
    "  zr90-upgrade --port /dev/ttyACM0    on Linux: try only /dev/ttyACM0\n"
    "  zr90-upgrade --batch --yes --log unit.txt\n";

// The help text is built in three parts: the fixed option text, one line per entry of
// kExitStatuses, then the rule that a run over many devices reports the highest status of its
// devices.
std::string UsageText() {
  std::string text(kUsageText);
  text += "\nExit status with --batch, --all-devices or --station (a run without them\n"
          "exits 0 after its final key press):\n";
  for (const ExitStatusMeaning& row : kExitStatuses) {
    char line[160];
    // The status is left-aligned in four columns, so status 130 prints as "  130 " and then its
    // meaning. The meaning goes in through %.*s with its length because a string_view need not end
    // in a null, and the 160-byte buffer bounds each line.
    std::snprintf(line, sizeof line, "  %-4d %.*s\n", row.status, static_cast<int>(row.meaning.size()),
                  row.meaning.data());
    text += line;
  }
  text += "With --all-devices or --station: 0 only when every device ended up to\n"
          "date, otherwise the highest status of all devices.\n";
  return text;
}

// main writes this text to standard error and ends with status 2.
std::string UsageErrorText(std::string_view error) {
  // The error first and alone: the whole of --help would scroll it away.
  return "zr90-upgrade: " + std::string(error) +
         "\nUsage: zr90-upgrade [--port PATH]... [OPTION]...  (see zr90-upgrade --help)\n";
}

// ZR90_TOOL_VERSION has to expand to a string literal, because it is joined to the two literals
// beside it at compile time.
const std::string_view kVersionText = "zr90-upgrade " ZR90_TOOL_VERSION "\n";  // base/tool_version.h

namespace {

// Only action and error are set and every other field keeps its default, so a caller must test
// action before it reads any other field.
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
  // The size test asks for at least one character after '=': "--port=COM3" gives "COM3", while
  // "--port=" fails here and is caught later.
  if (arg.size() > name.size() + 1 && arg.starts_with(name) && arg[name.size()] == '=') {
    value = arg.substr(name.size() + 1);
    return true;
  }
  return false;
}

// The option whose path is missing in arg ("--log", "--log="), or empty.
std::string_view OptionNeedingPath(std::string_view arg) {
  for (const std::string_view option :
       {"--port", "--log", "--report", "--max-runs", "--verify-within", "--remember", "--upgraded-here"}) {
    if (arg == option || (arg.size() == option.size() + 1 && arg.starts_with(option) && arg.back() == '=')) {
      return option;
    }
  }
  return {};
}

// A whole number from 0 to max, nothing else.
bool ParseCount(const std::string& text, uint32_t max, uint32_t& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end && value <= max;
}

// Zero is refused so that maxRuns == 0 still means "not given", which main replaces with
// DefaultRunLimit().
bool ParseRunCount(const std::string& text, size_t& count) {
  uint32_t value = 0;
  if (!ParseCount(text, 100'000, value) || value == 0) return false;
  count = value;
  return true;
}

// The serial numbers of --upgraded-here, "ZR-0012ABCD,ZR-0012ABCE".
bool ParseSerials(std::string_view text, std::vector<uint32_t>& serials) {
  for (;;) {
    const size_t comma = text.find(',');
    const std::optional<uint32_t> serial = ParseSerialText(text.substr(0, comma));
    if (!serial) return false;
    serials.push_back(*serial);
    // The piece after the last comma has just been read, so the loop ends here.
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

// One hour, the upper bound given in the --verify-within refusal text.
constexpr uint32_t kMostVerifySeconds = 3600;
// 7 × 24 × 60 = 10080 minutes, one week, the upper bound given in the --remember refusal text.
constexpr uint32_t kMostRememberMinutes = 7 * 24 * 60;

// The read-back's options, or a usage error's text: they belong to runs
// that end with a status, and --remember to the station alone.
std::string ReadBackOptionsError(const CommandLine& line, bool withinGiven, bool rememberGiven) {
  // This is called after ParseCommandLine has set batch for --all-devices and --station, so
  // line.batch alone decides --upgraded-here and those modes pass it. The first rule that fails
  // gives the message: "--verify-within 30" on its own passes the first three rules and is refused
  // with "--verify-within needs --verify".
  const bool batchKind = line.batch || line.action == CommandAction::kAllDevices || line.action == CommandAction::kStation;
  if (line.readBack.verify && !batchKind) return "--verify needs --batch, --all-devices or --station";
  if (line.readBack.skipCurrent && !batchKind) return "--skip-current needs --batch, --all-devices or --station";
  if (!line.readBack.upgradedHere.empty() && !line.batch) return "--upgraded-here needs --batch";
  if (withinGiven && !line.readBack.verify) return "--verify-within needs --verify";
  if (rememberGiven && line.action != CommandAction::kStation) return "--remember needs --station";
  return {};
}

// The error_code overload does not throw. A path that does not exist, or cannot be examined, gives
// false, so only an existing folder is refused.
bool NamesFolder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// Whether two paths name one file: the same device and inode where both
// exist (a link or another spelling of the path included), else the same
// absolute path once the links and dots of its existing part are resolved.
bool NameOneFile(const std::string& first, const std::string& second) {
  std::error_code error;
  // equivalent reports an error when either path does not exist, for example a new log and a new
  // report. Only then is the lexical comparison below used, where "Log.txt" and "./Log.txt" both
  // resolve to the same absolute path and match.
  const bool same = std::filesystem::equivalent(first, second, error);
  if (!error) return same;
  const auto resolved = [](const std::string& path) {
    std::error_code ignored;
    return std::filesystem::weakly_canonical(std::filesystem::absolute(path, ignored), ignored).lexically_normal();
  };
  return resolved(first) == resolved(second);
}

}  // namespace

// The arguments are read in one pass: --help and --version return at once, so "--help --bogus"
// shows help while "--bogus --help" is refused. A later --log or --report replaces an earlier one,
// and --port adds to the list. After the loop, checks that do not depend on argument order run in
// a fixed sequence: folders, log against report, mode implications, then the read-back rules.
CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  // These record whether the option was given at all, since a default value such as 60 minutes
  // cannot tell that on its own.
  bool withinGiven = false;
  bool rememberGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // "/?" is how Windows programs are asked for their help.
    if (arg == "--help" || arg == "-h" || arg == "/?") {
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
    } else if (TakeValue("--report", argc, argv, i, value)) {
      line.reportPath = std::move(value);
    } else if (arg == "--yes") {
      line.answerYes = true;
    } else if (arg == "--batch") {
      line.batch = true;
    } else if (arg == "--all-devices" || arg == "--station") {
      const CommandAction action = arg == "--station" ? CommandAction::kStation : CommandAction::kAllDevices;
      // Giving the same mode twice is accepted; only mixing the two modes is refused.
      if (line.action != CommandAction::kRun && line.action != action) {
        return Refuse("--all-devices and --station do not go together");
      }
      line.action = action;
    } else if (TakeValue("--max-runs", argc, argv, i, value)) {
      if (!ParseRunCount(value, line.maxRuns)) return Refuse("--max-runs needs a number of runs from 1: " + value);
    } else if (arg == "--report-identity") {
      line.reportIdentity = true;
    } else if (arg == "--report-progress") {
      line.reportProgress = true;
    } else if (arg == "--verify") {
      line.readBack.verify = true;
    } else if (arg == "--skip-current") {
      line.readBack.skipCurrent = true;
    } else if (TakeValue("--verify-within", argc, argv, i, value)) {
      // ParseCount accepts 0, so zero seconds is refused here on its own.
      if (!ParseCount(value, kMostVerifySeconds, line.readBack.verifyWithinSeconds) ||
          line.readBack.verifyWithinSeconds == 0) {
        return Refuse("--verify-within needs a number of seconds from 1 to 3600: " + value);
      }
      withinGiven = true;
    } else if (TakeValue("--remember", argc, argv, i, value)) {
      // Here 0 is allowed: it means that no unit is remembered.
      if (!ParseCount(value, kMostRememberMinutes, line.rememberMinutes)) {
        return Refuse("--remember needs a number of minutes from 0 to 10080: " + value);
      }
      rememberGiven = true;
    } else if (TakeValue("--upgraded-here", argc, argv, i, value)) {
      if (!ParseSerials(value, line.readBack.upgradedHere)) {
        return Refuse("--upgraded-here needs serial numbers such as ZR-0012ABCD, separated by commas: " + value);
      }
    } else if (const std::string_view option = OptionNeedingPath(arg); !option.empty()) {
      // The wording follows the option: a bare "--remember" gives "--remember needs a value", and
      // a bare "--max-runs" gives "--max-runs needs a number".
      const bool path = option == "--port" || option == "--log" || option == "--report";
      const bool number = option == "--max-runs";
      return Refuse(std::string(option) + (path ? " needs a path" : number ? " needs a number" : " needs a value"));
    } else {
      // This also catches short forms other than -h, and any argument that is not an option.
      return Refuse("unknown argument: " + std::string(arg));
    }
  }
  if (!line.logPath.empty() && NamesFolder(line.logPath)) {
    return Refuse("--log names a folder, not a file: " + line.logPath);
  }
  if (!line.reportPath.empty() && NamesFolder(line.reportPath)) {
    return Refuse("--report names a folder, not a file: " + line.reportPath);
  }
  // The log is emptied as each run starts: the records would go with it.
  const std::string runLog = !line.logPath.empty() || line.action != CommandAction::kRun ? line.logPath : "Log.txt";
  if (!line.reportPath.empty() && !runLog.empty() && NameOneFile(runLog, line.reportPath)) {
    return Refuse("--log and --report name the same file: " + line.reportPath);
  }
  // These are set after the loop so that the order of the arguments does not matter.
  if (line.action == CommandAction::kAllDevices) line.batch = true;
  // maxRuns above zero means --max-runs was given, since ParseRunCount refuses 0.
  if (line.maxRuns > 0 && line.action != CommandAction::kStation) return Refuse("--max-runs goes with --station");
  if (line.action == CommandAction::kStation) line.batch = line.answerYes = true;
  // This has to come after the two lines above so that batch already reflects the chosen mode.
  if (const std::string error = ReadBackOptionsError(line, withinGiven, rememberGiven); !error.empty()) {
    return Refuse(error);
  }
  return line;
}

}  // namespace zr90
