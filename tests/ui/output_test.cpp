// Console output and the run log: which texts go where in each output mode,
// the log emptied by a new run, a log that cannot be created, and the run's
// start (language, header line).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "upgrade/upgrade.h"
#include "tests/rig/link_fakes.h"
#include "tests/rig/run_fixture.h"
#include "ui/output.h"

namespace zr90 {
namespace {

// Text mode, as the log is written: Windows turns its CR LF back into LF.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct OutputFixture : ::testing::Test {
  void SetUp() override {
    logPath = ::testing::TempDir() + "output_test_log_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    f.state.options.logPath = logPath;
    OpenRunLog(f.state);
    ASSERT_TRUE(f.state.output.runLog);
  }
  testing::LinkFixtureState f;
  std::string logPath;
};

TEST_F(OutputFixture, NormalModeMessagesGoBothWaysTracesNowhere) {
  PrintMessageFormatted(f.state, "Updated %d%%\n", 37);
  PrintTrace(f.state, "========================SPI Start\n");
  PrintConsoleOnly(f.state, "Error!!!!");
  EXPECT_EQ(ReadFile(logPath), "Updated 37%\n");  // flushed at once, log still open
  EXPECT_EQ(f.console.Output(), "Updated 37%\nError!!!!");
}

TEST_F(OutputFixture, VerboseModeLogsTracesButNotMessages) {
  f.state.output.OutputMode = kOutputVerbose;
  PrintMessage(f.state, "Phase-1\n");
  PrintTrace(f.state, "SPI OK!!\n");
  EXPECT_EQ(ReadFile(logPath), "SPI OK!!\n");
  EXPECT_EQ(f.console.Output(), "Phase-1\nSPI OK!!\n");
}

TEST_F(OutputFixture, UnsetModeShowsMessagesOnlyOnTheConsole) {
  f.state.output.OutputMode = 0;
  PrintMessage(f.state, "a");
  PrintTrace(f.state, "b");
  EXPECT_EQ(ReadFile(logPath), "");
  EXPECT_EQ(f.console.Output(), "a");
}

TEST_F(OutputFixture, ASecondRunEmptiesTheLog) {
  PrintMessage(f.state, "first run\n");
  f.state.output.runLog.reset();
  OpenRunLog(f.state);
  PrintMessage(f.state, "second\n");
  EXPECT_EQ(ReadFile(logPath), "second\n");
}

TEST(RunStart, LanguageByteChoosesTheTexts) {
  for (const auto& [languageByte, header] :
       {std::pair<uint8_t, std::string>{2, "<<ZR90 \xA4\xC9\xAF\xC5\xB3n\xC5\xE9,V1.7>>\n\n"},
        {0, "<<ZR90 update software ,V1.7>>\n\n"}, {1, "<<ZR90 update software ,V1.7>>\n\n"},
        {3, "<<ZR90 update software ,V1.7>>\n\n"}, {255, "<<ZR90 update software ,V1.7>>\n\n"}}) {
    sim::TestRigOptions options;
    options.images.languageByte = languageByte;
    options.devicePort = false;
    sim::TestRig rig(options);
    const testing::RunOutcome run = testing::RunWholeUpgrade(rig);
    EXPECT_TRUE(run.endlessWait);  // no device: the failure screen
    EXPECT_TRUE(run.log.starts_with(header)) << int{languageByte};
  }
}

TEST(RunStart, ALogThatCannotBeCreatedLeavesTheConsoleAlone) {
  sim::TestRigOptions options;
  options.devicePort = false;
  sim::TestRig rig(options);
  rig.state.options.logPath = (rig.WorkDir() / "no-such-folder" / "Log.txt").string();
  const testing::RunOutcome run = testing::RunWholeUpgrade(rig);
  EXPECT_TRUE(run.endlessWait);
  const std::string notice =
      "Log.txt could not be created (No such file or directory); messages go to the console only.\n";
  EXPECT_TRUE(run.console.starts_with(notice + "<<ZR90 update software ,V1.7>>\n\n")) << run.console;
  EXPECT_EQ(run.console.find(notice, 1), std::string::npos);  // said once
  EXPECT_NE(run.console.find("No search to ZR90!!"), std::string::npos);
}

TEST(RunStart, ALogNamedByTheOptionThatCannotBeCreatedIsNamedInTheNotice) {
  // 無法建立%s (%s), 訊息只會顯示在主控台上.\n
  const std::string chinesePrefix = "\xB5\x4C\xAA\x6B\xAB\xD8\xA5\xDF";
  const std::string chineseRest =
      " (No such file or directory), \xB0\x54\xAE\xA7\xA5\x75\xB7\x7C\xC5\xE3\xA5\xDC\xA6\x62\xA5\x44\xB1\xB1\xA5\x78\xA4\x57.\n";
  for (const uint8_t languageByte : {uint8_t{1}, uint8_t{2}}) {
    sim::TestRigOptions options;
    options.images.languageByte = languageByte;
    options.devicePort = false;
    sim::TestRig rig(options);
    const std::string path = (rig.WorkDir() / "no-such-folder" / "bench-7.log").string();
    rig.state.options.logPath = path;
    rig.state.options.logPathChosen = true;
    const testing::RunOutcome run = testing::RunWholeUpgrade(rig);
    EXPECT_TRUE(run.endlessWait);
    const std::string notice = languageByte == 2 ? chinesePrefix + path + chineseRest
                                                 : path + " could not be created (No such file or directory); "
                                                          "messages go to the console only.\n";
    EXPECT_TRUE(run.console.starts_with(notice + "<<ZR90 ")) << run.console;
    EXPECT_EQ(run.console.find("Log.txt"), std::string::npos) << run.console;
  }
}

// A batch run relies on the log its --log chose: one that cannot be created
// ends the run with status 2 before the search; a FIFO or a device in its
// place costs only the log, and the run goes on (it never waits on it). The
// default run and a batch run without --log go on without a log.
TEST(RunStart, ABatchRunEndsBeforeTheSearchWhenItsChosenLogCannotBeCreated) {
  struct Case {
    const char* title;
    bool batch;
    bool chosen;
    int status;  // -1: goes on to the search (no device: the endless wait)
  };
  const Case cases[] = {
      {"batch, --log", true, true, 2},
      {"batch, Log.txt", true, false, -1},
      {"default run, --log", false, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    sim::TestRigOptions options;
    options.devicePort = false;
    sim::TestRig rig(options);
    rig.state.options.logPath = (rig.WorkDir() / "no-such-folder" / "bench.log").string();
    rig.state.options.logPathChosen = c.chosen;
    rig.state.options.batchRun = c.batch;
    int status = -1;
    try {
      status = RunUpgrade(rig.state);
    } catch (const sim::ProcessEnded&) {
    } catch (const sim::EndlessWait&) {
    }
    EXPECT_EQ(status, c.status);
    const bool searched = rig.console.Output().find("No search to ZR90") != std::string::npos;
    EXPECT_EQ(searched, c.status != 2) << rig.console.Output();
    if (c.status == 2) {
      EXPECT_EQ(rig.console.Output(), "zr90-upgrade: --log " + rig.state.options.logPath +
                                          " cannot be created (No such file or directory)\n");
    }
  }
}

}  // namespace
}  // namespace zr90
