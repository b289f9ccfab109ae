// Options beyond a plain run: --port (repeatable),
// --help, --version; anything else is a usage error.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "base/run_endings.h"
#include "base/port_list.h"

namespace zr90 {
namespace {

// Parse puts the program name in front as argv[0], so each test lists only its options. The vector
// is taken by value, so the insert leaves the caller's list alone, and its data() is passed on as
// argc/argv would be from main.
CommandLine Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "zr90-upgrade");
  return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

// With no options at all the action is kRun and no port is named, so which port to use is not
// fixed by the command line.
TEST(CommandLine, NoArgumentsRunsTheDefaultUpgrade) {
  const CommandLine line = Parse({});
  EXPECT_EQ(line.action, CommandAction::kRun);
  EXPECT_TRUE(line.ports.empty());
}

// Both spellings, "--port PATH" and "--port=PATH", feed the same list, and a repeated --port
// appends rather than replaces. Three ports given come back as three, in the order given.
TEST(CommandLine, PortsKeepTheirOrder) {
  const CommandLine line = Parse({"--port", "/dev/ttyACM1", "--port=/dev/ttyUSB0", "--port", "COM12"});
  EXPECT_EQ(line.action, CommandAction::kRun);
  EXPECT_EQ(line.ports, (std::vector<std::string>{"/dev/ttyACM1", "/dev/ttyUSB0", "COM12"}));
}

// The lister lists its two paths as given. Attempt 0, counted from the lister's own starting point
// over a list of size 2, must land on "first", so the first port named is the first one tried.
TEST(CommandLine, GivenPortsAreTriedInTheOrderGiven) {
  FixedPortLister lister({"first", "second"});
  const std::vector<ListedPort> listed = lister.ListPorts();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[SearchIndex(lister.SearchFrom(), listed.size(), 0)].path, "first");
}

TEST(CommandLine, HelpAndVersion) {
  // The streamed argument names whichever of the three help spellings failed to give kHelp.
  for (const char* asked : {"--help", "-h", "/?"}) EXPECT_EQ(Parse({asked}).action, CommandAction::kHelp) << asked;
  // Help still wins when it follows another option, so "--batch /?" asks for help, not a batch
  // run.
  EXPECT_EQ(Parse({"--batch", "/?"}).action, CommandAction::kHelp);
  EXPECT_EQ(Parse({"--version"}).action, CommandAction::kVersion);
  // kUsageText must show --port with the name of its argument.
  EXPECT_NE(kUsageText.find("--port PATH"), std::string_view::npos);
  // Windows users see their own port names in the examples.
  EXPECT_NE(kUsageText.find("zr90-upgrade --port COM3 "), std::string_view::npos);
}

TEST(CommandLine, ScriptedUseOptions) {
  // The log path holds a space and must come back whole as one argument; --port given after the
  // scripted options still parses.
  const CommandLine batch = Parse({"--batch", "--yes", "--log", "run one.txt", "--port", "COM3"});
  EXPECT_EQ(batch.action, CommandAction::kRun);
  EXPECT_TRUE(batch.batch);
  EXPECT_TRUE(batch.answerYes);
  EXPECT_EQ(batch.logPath, "run one.txt");
  // The "=" form of --log fills the same field as the separate form.
  EXPECT_EQ(Parse({"--log=sub/x.log"}).logPath, "sub/x.log");
  EXPECT_FALSE(Parse({"--yes"}).batch);  // --yes alone still ends with a key press

  // --all-devices turns batch on by itself but leaves answerYes off, so the two flags stay
  // independent.
  const CommandLine all = Parse({"--all-devices"});
  EXPECT_EQ(all.action, CommandAction::kAllDevices);
  EXPECT_TRUE(all.batch);
  EXPECT_FALSE(all.answerYes);
  // UsageText() gives the full help as a std::string. Every fragment listed must appear in it
  // somewhere, and a failure prints the fragment that was not found.
  const std::string usage = UsageText();
  for (std::string_view documented : {"--yes", "--batch", "--log PATH", "--all-devices", "130", "rejecting one block", "past its deadline"}) {
    EXPECT_NE(usage.find(documented), std::string::npos) << documented;
  }
}

// The exit statuses are one table in code; --help and the README's table
// both show every row of it, word for word.
TEST(CommandLine, HelpAndReadmeShowEveryExitStatusOfTheOneTable) {
  // ZR90_SOURCE_DIR comes from the build. If README.md cannot be opened, the stream reads nothing
  // and every README check fails rather than being skipped.
  const std::string usage = UsageText();
  std::ifstream file(std::string(ZR90_SOURCE_DIR) + "/README.md");
  std::stringstream readme;
  readme << file.rdbuf();
  for (const ExitStatusMeaning& row : kExitStatuses) {
    char helpLine[160];
    // A help line is a newline, two spaces, the status left-aligned in four columns, a space, the
    // meaning and a newline. For example, status 3 becomes "\n  3    no device, or port time-outs
    // not set\n".
    std::snprintf(helpLine, sizeof helpLine, "\n  %-4d %s\n", row.status, std::string(row.meaning).c_str());
    EXPECT_NE(usage.find(helpLine), std::string::npos) << helpLine;
    // The README row is a Markdown table row with single-space padding, "\n| 3 | meaning |\n", so
    // the help and the README must both match kExitStatuses word for word.
    const std::string readmeRow = "\n| " + std::to_string(row.status) + " | " + std::string(row.meaning) + " |\n";
    EXPECT_NE(readme.str().find(readmeRow), std::string::npos) << readmeRow;
  }
  // ExitStatusBrief looks up the meaning for one status. Two statuses are pinned here by their
  // exact texts.
  EXPECT_EQ(ExitStatusBrief(3), "no device, or port time-outs not set");
  EXPECT_EQ(ExitStatusBrief(9), "ended abnormally");
}

// The read-back's options belong to runs that end with a status; a run's
// own --upgraded-here list comes from its station.
TEST(CommandLine, ReadBackOptionsAndWhereTheyBelong) {
  // "--verify-within=30" sets 30 seconds; --verify and --skip-current each set their own flag
  // inside readBack.
  const CommandLine batch = Parse({"--batch", "--verify", "--verify-within=30", "--skip-current"});
  ASSERT_EQ(batch.action, CommandAction::kRun) << batch.error;
  EXPECT_TRUE(batch.readBack.verify);
  EXPECT_EQ(batch.readBack.verifyWithinSeconds, 30u);
  EXPECT_TRUE(batch.readBack.skipCurrent);
  // When --verify-within is left out, the time defaults to 120 seconds.
  EXPECT_EQ(Parse({"--all-devices", "--verify"}).readBack.verifyWithinSeconds, 120u);
  // --remember takes a separate value, and 0 is accepted as 0 minutes, while leaving it out gives
  // 60.
  const CommandLine station = Parse({"--station", "--verify", "--remember", "0"});
  ASSERT_EQ(station.action, CommandAction::kStation) << station.error;
  EXPECT_EQ(station.rememberMinutes, 0u);
  EXPECT_EQ(Parse({"--station"}).rememberMinutes, 60u);
  // The list is split on commas, and the "ZR-" prefix is optional. The digits are read as
  // hexadecimal: "ZR-00000001" gives 1 and "0000a" gives 0xA.
  const CommandLine child = Parse({"--batch", "--upgraded-here", "ZR-0012ABCD,ZR-00000001,0000a"});
  ASSERT_EQ(child.action, CommandAction::kRun) << child.error;
  EXPECT_EQ(child.readBack.upgradedHere, (std::vector<uint32_t>{0x0012ABCD, 1, 0xA}));
  // A single serial with no comma gives a one-element list.
  EXPECT_EQ(Parse({"--batch", "--upgraded-here", "ZR-0012ABCD"}).readBack.upgradedHere,
            std::vector<uint32_t>{0x0012ABCD});
  // Each refused case pairs its arguments with the start of the expected error. Only the start is
  // compared, so the message may go on with more detail.
  struct Refused {
    std::vector<const char*> args;
    const char* error;
  };
  for (const Refused& r : {
           // Read-back options are refused without a run mode that ends with a status. Also
           // refused: --verify-within without --verify, or with 0, 3601, a unit suffix or no value
           // (30 is taken), a trailing comma, a serial with more than eight digits, and
           // --upgraded-here outside --batch.
           Refused{{"--verify"}, "--verify needs --batch, --all-devices or --station"},
           Refused{{"--yes", "--skip-current"}, "--skip-current needs --batch, --all-devices or --station"},
           Refused{{"--batch", "--verify-within", "30"}, "--verify-within needs --verify"},
           Refused{{"--batch", "--verify", "--verify-within", "0"}, "--verify-within needs a number of seconds"},
           Refused{{"--batch", "--verify", "--verify-within", "3601"}, "--verify-within needs a number of seconds"},
           Refused{{"--batch", "--verify", "--verify-within", "2m"}, "--verify-within needs a number of seconds"},
           Refused{{"--batch", "--verify", "--verify-within"}, "--verify-within needs a value"},
           Refused{{"--all-devices", "--remember", "30"}, "--remember needs --station"},
           Refused{{"--station", "--remember", "-1"}, "--remember needs a number of minutes"},
           Refused{{"--batch", "--upgraded-here", "ZR-0012ABCD,"}, "--upgraded-here needs serial numbers"},
           Refused{{"--batch", "--upgraded-here", "ZR-0012ABCDEF"}, "--upgraded-here needs serial numbers"},
           Refused{{"--upgraded-here", "ZR-0012ABCD"}, "--upgraded-here needs --batch"},
       }) {
    const CommandLine line = Parse(r.args);
    // The expected error is streamed so that a failure names the case; the actual error is
    // streamed below it.
    EXPECT_EQ(line.action, CommandAction::kUsageError) << r.error;
    EXPECT_TRUE(line.error.starts_with(r.error)) << line.error;
  }
}

TEST(CommandLine, StationImpliesBatchAndYesAndExcludesAllDevices) {
  // --station alone turns on both batch and answerYes, and --port and --log still apply to it.
  const CommandLine station = Parse({"--station", "--port", "/tmp/zr1", "--log", "logs/line.txt"});
  EXPECT_EQ(station.action, CommandAction::kStation);
  EXPECT_TRUE(station.batch);
  EXPECT_TRUE(station.answerYes);
  EXPECT_EQ(station.ports, std::vector<std::string>{"/tmp/zr1"});
  // Repeating --station is accepted, but combining it with --all-devices is refused in either
  // order.
  EXPECT_EQ(Parse({"--station", "--station"}).action, CommandAction::kStation);
  EXPECT_EQ(Parse({"--station", "--all-devices"}).action, CommandAction::kUsageError);
  EXPECT_EQ(Parse({"--all-devices", "--station"}).action, CommandAction::kUsageError);
  EXPECT_NE(kUsageText.find("--station"), std::string_view::npos);
}

TEST(CommandLine, ReportTakesAFileForEveryKindOfRun) {
  // --report takes both the separate and the "=" form, and --all-devices accepts it too; without
  // --report, reportPath stays empty.
  EXPECT_EQ(Parse({"--batch", "--report", "runs.jsonl"}).reportPath, "runs.jsonl");
  EXPECT_EQ(Parse({"--report=sub/runs.jsonl"}).reportPath, "sub/runs.jsonl");
  const CommandLine all = Parse({"--all-devices", "--report", "bench.jsonl"});
  EXPECT_EQ(all.action, CommandAction::kAllDevices);
  EXPECT_EQ(all.reportPath, "bench.jsonl");
  EXPECT_TRUE(Parse({}).reportPath.empty());
  EXPECT_NE(kUsageText.find("--report FILE"), std::string_view::npos);
}

TEST(CommandLine, ALogOrReportPathThatIsAFolderIsRefused) {
  // ".", ".." and "/" are all folders. The error must contain "folder" and also the option given,
  // so the user can tell which path was refused.
  for (const char* option : {"--log", "--report"}) {
    for (const char* folder : {".", "..", "/"}) {
      const CommandLine line = Parse({"--batch", option, folder});
      EXPECT_EQ(line.action, CommandAction::kUsageError) << option << " " << folder;
      EXPECT_NE(line.error.find("folder"), std::string::npos);
      EXPECT_NE(line.error.find(option), std::string::npos);
    }
  }
}

// The log is emptied as each run starts: a report in the same file would
// lose its records. The same file is found by device and inode where both
// paths exist (through a link too), by path where they do not.
TEST(CommandLine, ALogAndAReportInOneFileAreRefused) {
  // The folder is removed before it is made, so files left from an earlier run cannot change what
  // the cases see.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zr90-same-file-test";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string records = (folder / "runs.jsonl").string();
  // runs.jsonl must exist so that it can be compared by device and inode.
  std::ofstream(records) << "{}\n";
  const std::string link = (folder / "link.jsonl").string();
  // Wine cannot make a link: the cases through one then run with the file's own name.
  std::error_code noLink;
  // The error_code overload keeps a failed link from throwing; linked then falls back to the
  // file's own name.
  std::filesystem::create_symlink(records, link, noLink);
  const std::string& linked = noLink ? records : link;
  const std::string missing = (folder / "new.jsonl").string();
  // This names the same missing file as missing, but through "sub/..", where sub does not exist.
  // The strings differ, so refusing this case requires the path comparison to see past "sub/..".
  const std::string missingOtherwise = (folder / "sub" / ".." / "new.jsonl").string();
  const struct {
    std::vector<const char*> args;
    bool refused;
  } cases[] = {
      {{"--batch", "--log", records.c_str(), "--report", records.c_str()}, true},
      {{"--batch", "--log", linked.c_str(), "--report", records.c_str()}, true},
      {{"--station", "--log", records.c_str(), "--report", linked.c_str()}, true},
      {{"--batch", "--log", missing.c_str(), "--report", missingOtherwise.c_str()}, true},
      {{"--batch", "--report", "Log.txt"}, true},  // the single run's log by default
      {{"--batch", "--log", missing.c_str(), "--report", records.c_str()}, false},
      {{"--all-devices", "--report", "Log.txt"}, false},  // each device's log has a name of its own
  };
  // The failure message shows the third argument and the last, which is enough to tell the seven
  // cases apart.
  for (const auto& c : cases) {
    const CommandLine line = Parse(c.args);
    EXPECT_EQ(line.action == CommandAction::kUsageError, c.refused) << c.args[2] << " " << c.args.back();
    if (c.refused) {
      EXPECT_NE(line.error.find("--log and --report name the same file"), std::string::npos);
    }
  }
  // EXPECT failures do not stop the test, so the folder is removed even when a case fails.
  std::filesystem::remove_all(folder);
}

TEST(CommandLine, AnythingElseIsRefused) {
  // Each of these must give kUsageError with a non-empty message. They cover an unknown option, a
  // bare word, path options with no value or an empty one, a near-miss name, and a value given to
  // a plain flag.
  for (const std::vector<const char*>& args :
       {std::vector<const char*>{"--verbose"}, {"COM3"}, {"--port"}, {"--port", ""}, {"--port="}, {"--log"},
        {"--log", ""}, {"--log="}, {"--report"}, {"--report", ""}, {"--report="}, {"--reports=x"},
        {"--yes=no"}}) {
    const CommandLine line = Parse(args);
    EXPECT_EQ(line.action, CommandAction::kUsageError) << args[0];
    EXPECT_FALSE(line.error.empty());
  }
}

// UsageErrorText puts the program name and a colon before the error and adds exactly one usage
// line pointing to --help.
TEST(CommandLine, AUsageErrorIsTheErrorAndOneLineThatPointsToHelp) {
  const std::string text = UsageErrorText("unknown argument: --verbose");
  EXPECT_EQ(text,
            "zr90-upgrade: unknown argument: --verbose\n"
            "Usage: zr90-upgrade [--port PATH]... [OPTION]...  (see zr90-upgrade --help)\n");
}

}  // namespace
}  // namespace zr90
