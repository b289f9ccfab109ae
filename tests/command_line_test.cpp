// The options beyond the tool's specified behaviour: --port (repeatable),
// --help, --version; anything else is a usage error.
#include <gtest/gtest.h>

#include <vector>

#include "app/command_line.h"
#include "base/port_list.h"

namespace zr90 {
namespace {

CommandLine Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "zr90-upgrade");
  return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, NoArgumentsRunsAsSpecified) {
  const CommandLine line = Parse({});
  EXPECT_EQ(line.action, CommandAction::kRun);
  EXPECT_TRUE(line.ports.empty());
}

TEST(CommandLine, PortsKeepTheirOrder) {
  const CommandLine line = Parse({"--port", "/dev/ttyACM1", "--port=/dev/ttyUSB0", "--port", "COM12"});
  EXPECT_EQ(line.action, CommandAction::kRun);
  EXPECT_EQ(line.ports, (std::vector<std::string>{"/dev/ttyACM1", "/dev/ttyUSB0", "COM12"}));
}

TEST(CommandLine, GivenPortsAreTriedInTheOrderGiven) {
  // The search visits its list from the last entry to the first.
  FixedPortLister lister({"first", "second"});
  const std::vector<ListedPort> listed = lister.ListPorts();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed.back().path, "first");
}

TEST(CommandLine, HelpAndVersion) {
  EXPECT_EQ(Parse({"--help"}).action, CommandAction::kHelp);
  EXPECT_EQ(Parse({"--version"}).action, CommandAction::kVersion);
  EXPECT_NE(kUsageText.find("--port PATH"), std::string_view::npos);
}

TEST(CommandLine, AnythingElseIsRefused) {
  for (const std::vector<const char*>& args :
       {std::vector<const char*>{"--verbose"}, {"COM3"}, {"--port"}, {"--port", ""}, {"--port="}}) {
    const CommandLine line = Parse(args);
    EXPECT_EQ(line.action, CommandAction::kUsageError) << args[0];
    EXPECT_FALSE(line.error.empty());
  }
}

}  // namespace
}  // namespace zr90
