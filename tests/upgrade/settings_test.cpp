// The settings file beside the program: which file is read, which entry
// counts, how its value compares with the access code, and files that are
// missing, huge or not text at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include "upgrade/ini_file.h"
#include "upgrade/settings.h"
#include "base/upgrade_state.h"
#include "tests/rig/test_rig.h"

namespace zr90 {
namespace {

namespace fs = std::filesystem;

// The access code of this build (ZR90_ACCESS_CODE).
const std::string kCode = ZR90_TEST_ACCESS_CODE;

// Puts a minus sign in front of the code, so the value differs from the code only by its sign; the
// test expects it to switch nothing on.
std::string Negated(const std::string& code) { return "-" + code; }
// Gives the code plus one, modulo 100, so the result never equals a non-negative code: 41 gives
// "42", 99 gives "0", and any code of 100 or more gives a value below 100. std::stoi throws if the
// code is not a number.
std::string Other(const std::string& code) { return std::to_string((std::stoi(code) + 1) % 100); }

// A program in <temp>/prog/bin with the state pointing at it.
class SettingsFixture : public ::testing::Test {
 protected:
  // Each fixture gets its own directory with a random suffix, so separate runs never read each
  // other's settings files.
  SettingsFixture() {
    std::random_device entropy;
    root_ = fs::temp_directory_path() / ("zr90-settings-" + std::to_string(entropy()));
    programDir_ = root_ / "prog" / "bin";
    fs::create_directories(programDir_);
    program_.SetPath((programDir_ / "zr90-upgrade").generic_string());  // "/" on every system
    // state_ keeps only a pointer to program_, so reads see any later SetPath on it; program_ is
    // declared before state_, so it outlives it.
    state_.platform.program = &program_;
  }
  // Uses the error_code overload so that a failed cleanup cannot throw from the destructor.
  ~SettingsFixture() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Binary mode writes "\r\n" and zero bytes exactly as given. The temporary stream truncates any
  // earlier file and is closed at the end of the statement, so the next Read sees only this
  // content.
  void WriteSettings(const fs::path& dir, const std::string& content) {
    std::ofstream(dir / kSettingsFileName, std::ios::binary) << content;
  }
  bool Read() { return ReadEngineeringMode(state_); }

  // The tree removed by the destructor; programDir_ lies inside it at prog/bin.
  fs::path root_;
  fs::path programDir_;
  sim::FakeProgramLocation program_;
  UpgradeState state_;
};

// One file content, the mode expected after reading it, and a title printed when the check fails.
struct ContentCase {
  const char* title;
  std::string content;
  bool mode;
};

// The key must sit in the Vantorel section, and its value must equal the code as an integer. The
// first occurrence of the key decides, and a note after the value spoils it. The code plus 2^32 is
// rejected rather than truncated to 32 bits.
TEST_F(SettingsFixture, OnlyTheKeysValueEqualToTheCodeSwitchesItOn) {
  const ContentCase cases[] = {
      {"the code", "[Vantorel]\nFactory2=" + kCode + "\n", true},
      {"with leading zeros", "[Vantorel]\nFactory2=00" + kCode + "\n", true},
      {"negative", "[Vantorel]\nFactory2=" + Negated(kCode) + "\n", false},
      {"another number", "[Vantorel]\nFactory2=" + Other(kCode) + "\n", false},
      {"not a number", "[Vantorel]\nFactory2=on\n", false},
      {"empty value", "[Vantorel]\nFactory2=\n", false},
      {"another section", "[Other]\nFactory2=" + kCode + "\n", false},
      {"another key", "[Vantorel]\nFactory1=" + kCode + "\nFactory22=" + kCode + "\n", false},
      {"the key before any section", "Factory2=" + kCode + "\n[Vantorel]\n", false},
      {"the key twice: the first counts (off)", "[Vantorel]\nFactory2=0\nFactory2=" + kCode + "\n", false},
      {"the key twice: the first counts (on)", "[Vantorel]\nFactory2=" + kCode + "\nFactory2=0\n", true},
      {"blanks and CR LF line ends", "\r\n[ Vantorel ]\r\n  Factory2 = " + kCode + "  \r\n", true},
      {"names compare without case", "[VANTOREL]\nfactory2=" + kCode + "\n", true},
      {"the section after another one", "[Other]\nx=1\n[Vantorel]\nFactory2=" + kCode + "\n", true},
      {"no line end at the end of the file", "[Vantorel]\nFactory2=" + kCode, true},
      {"the code plus 2^32 does not wrap to it",
       "[Vantorel]\nFactory2=" + std::to_string(4294967296 + std::stoll(kCode)) + "\n", false},
      {"the code with a note after it", "[Vantorel]\nFactory2=" + kCode + " ; note\n", false},
  };
  for (const ContentCase& c : cases) {
    WriteSettings(programDir_, c.content);
    EXPECT_EQ(Read(), c.mode) << c.title;
  }
}

// Calls ReadIniInteger directly with a default of 0; every rejected value falls back to that 0.
// For example "0x49" and "$49" read 73, while "4294967369" (2^32 + 73) reads 0, not 73.
TEST_F(SettingsFixture, AValueCountsOnlyAsAWholeSigned32BitInteger) {
  const struct {
    std::string value;
    int32_t read;
  } cases[] = {
      {"73", 73},
      {"073", 73},
      {"  73\t", 73},
      {"+73", 73},
      {"-73", -73},
      {"\"73\"", 73},
      {" \"-73\" ", -73},
      {"0x49", 73},
      {"0X49", 73},
      {"$49", 73},
      {"-$49", -73},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"0x7FFFFFFF", 2147483647},
      {"2147483648", 0},
      {"-2147483649", 0},
      {"0x80000000", 0},
      {"4294967369", 0},
      {"73abc", 0},
      {"73.9", 0},
      {"73 ; note", 0},
      {"7 3", 0},
      {"\"73", 0},
      {"\"\"73\"\"", 0},
      {"\" 73\"", 0},
      {"0x", 0},
      {"$", 0},
      {"-", 0},
      {"0x4G", 0},
      {"49h", 0},
      {"7a", 0},  // 'a' is no decimal digit (not 10)
      {"", 0},
  };
  for (const auto& c : cases) {
    WriteSettings(programDir_, "[Vantorel]\nFactory2=" + c.value + "\n");
    EXPECT_EQ(ReadIniInteger((programDir_ / kSettingsFileName).string(), "Vantorel", "Factory2", 0), c.read)
        << "Factory2=" << c.value;
  }
}

// The console is attached before reading, so any message printed for the missing file would appear
// in Output.
TEST_F(SettingsFixture, MissingFileLeavesItOffWithoutAWord) {
  sim::ScriptedConsole console;
  state_.platform.console = &console;
  EXPECT_FALSE(Read());
  EXPECT_EQ(console.Output(), "");
}

// Changes the process's working directory and restores it before the checks. The first Read runs
// while only the working directory holds a file, so it must see nothing.
TEST_F(SettingsFixture, TheProgramsDirectoryCountsNotTheWorkingDirectory) {
  const fs::path workDir = root_ / "work";
  fs::create_directories(workDir);
  const fs::path before = fs::current_path();
  fs::current_path(workDir);
  WriteSettings(workDir, "[Vantorel]\nFactory2=" + kCode + "\n");
  const bool fromWorkingDirectoryOnly = Read();
  WriteSettings(programDir_, "[Vantorel]\nFactory2=" + kCode + "\n");
  const bool fromProgramDirectory = Read();
  fs::current_path(before);
  EXPECT_FALSE(fromWorkingDirectoryOnly);
  EXPECT_TRUE(fromProgramDirectory);
}

// The file name replaces the program's last path component, using the program location's own
// separator. A dot inside a directory name such as "b.c" is kept, and a bare program name yields
// an empty path.
TEST_F(SettingsFixture, PathIsTheInnermostDirectoryOfTheProgram) {
  program_.SetPath("/a/b.c/d/zr90-upgrade");
  EXPECT_EQ(SettingsPath(state_), "/a/b.c/d/Vantorel_ZR90.ini");
  sim::FakeProgramLocation windows("C:\\Tools\\ZR90\\v1\\zr90-upgrade.exe", '\\');
  state_.platform.program = &windows;
  EXPECT_EQ(SettingsPath(state_), "C:\\Tools\\ZR90\\v1\\Vantorel_ZR90.ini");
  windows.SetPath("zr90-upgrade.exe");  // no directory known: nothing is read
  EXPECT_EQ(SettingsPath(state_), "");
  EXPECT_FALSE(Read());
}

// The fixed seed makes the binary content the same on every run. The cases show that only the
// first 64 KiB is read: an entry ending at that limit counts, while one starting past it, or after
// a 4 MiB line, does not.
TEST_F(SettingsFixture, HugeAndBinaryFilesAreReadWithoutHarm) {
  std::mt19937 random(5);
  std::string binary(1 << 20, '\0');
  for (char& c : binary) c = static_cast<char>(random());
  const std::string huge(4 << 20, 'x');  // one line of 4 MiB

  const ContentCase cases[] = {
      {"binary only", binary, false},
      {"binary, then the entry", binary.substr(0, 32 << 10) + "\n[Vantorel]\nFactory2=" + kCode + "\n", true},
      {"a long line, then the entry", std::string(40 << 10, 'x') + "\n[Vantorel]\nFactory2=" + kCode + "\n", true},
      {"the entry ending at 64 KiB", std::string((64 << 10) - 24, ';') + "\n[Vantorel]\nFactory2=" + kCode + "\n", true},
      {"the entry past 64 KiB: not read", std::string(64 << 10, ';') + "\n[Vantorel]\nFactory2=" + kCode + "\n", false},
      {"binary past 64 KiB, then the entry", binary + "\n[Vantorel]\nFactory2=" + kCode + "\n", false},
      {"a huge line, then the entry", huge + "\n[Vantorel]\nFactory2=" + kCode + "\n", false},
      {"the entry, then a huge line", "[Vantorel]\nFactory2=" + kCode + "\n" + huge, true},
      {"a huge value", "[Vantorel]\nFactory2=" + std::string(1 << 20, '9') + "\n", false},
      {"zero bytes inside the value", std::string("[Vantorel]\nFactory2=7") + '\0' + "3\n", false},
  };
  // Each case replaces the same file before reading, so nothing carries over between cases.
  for (const ContentCase& c : cases) {
    WriteSettings(programDir_, c.content);
    EXPECT_EQ(Read(), c.mode) << c.title;
  }
}

}  // namespace
}  // namespace zr90
