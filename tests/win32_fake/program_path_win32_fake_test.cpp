// The settings file beside the program on Windows, against the scripted
// system: found whatever language the folders are named in, however long
// the path, and only when it is a disk file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "upgrade/settings.h"
#include "platform/program_path.h"
#include "base/upgrade_state.h"
#include "fake_system.h"

namespace zr90 {
namespace {

using win32_fake::Fake;

struct FolderCase {
  const char* title;
  std::wstring folder;
};

TEST(ProgramPathWin32Fake, TheSettingsFileIsFoundInAFolderOfAnyName) {
  const std::vector<FolderCase> cases = {
      {"plain", L"C:\\Tools\\ZR90"},
      {"outside the ANSI code page", L"C:\\Werkzeuge\\\u00DCbersicht\\\u0416\u0443\u043A"},
      // Big5 B3 5C: as ANSI bytes on code page 950 the second byte is '\'.
      {"a Big5 character ending in 0x5C", L"D:\\\u5DE5\u5177\\\u8A31"},
      {"longer than MAX_PATH", L"C:\\" + std::wstring(300, L'\u5347')},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.title);
    win32_fake::Reset();
    Fake().modulePath = c.folder + L"\\zr90-upgrade.exe";
    Fake().files[c.folder + L"\\Vantorel_ZR90.ini"] = std::string("[Vantorel]\r\nFactory2=") + ZR90_TEST_ACCESS_CODE + "\r\n";
    SystemProgramLocation program;
    EXPECT_EQ(program.ProgramPath(), win32_fake::Utf8(Fake().modulePath));
    UpgradeState state;
    state.platform.program = &program;
    EXPECT_TRUE(ReadEngineeringMode(state));
    EXPECT_EQ(Fake().filesOpened, std::vector<std::wstring>{c.folder + L"\\Vantorel_ZR90.ini"});
  }
}

TEST(ProgramPathWin32Fake, NoPathOrNoFileLeavesEngineeringModeOff) {
  win32_fake::Reset();
  SystemProgramLocation program;
  UpgradeState state;
  state.platform.program = &program;
  EXPECT_EQ(program.ProgramPath(), "");
  EXPECT_FALSE(ReadEngineeringMode(state));
  Fake().modulePath = L"C:\\Tools\\zr90-upgrade.exe";
  EXPECT_FALSE(ReadEngineeringMode(state));
  EXPECT_EQ(Fake().filesOpened, std::vector<std::wstring>{L"C:\\Tools\\Vantorel_ZR90.ini"});
}

struct FileTypeCase {
  const char* title;
  DWORD type;
  bool engineeringMode;
};

// A pipe or a device in the file's place is never read: it counts as no
// file, though what it would give holds the access code.
TEST(ProgramPathWin32Fake, TheSettingsFileCountsOnlyAsADiskFile) {
  const std::vector<FileTypeCase> cases = {
      {"a disk file", FILE_TYPE_DISK, true},
      {"a named pipe", FILE_TYPE_PIPE, false},
      {"a device such as NUL or CON", FILE_TYPE_CHAR, false},
      {"a handle of unknown type", FILE_TYPE_UNKNOWN, false},
  };
  const std::wstring settingsPath = L"C:\\Tools\\Vantorel_ZR90.ini";
  for (const FileTypeCase& c : cases) {
    SCOPED_TRACE(c.title);
    win32_fake::Reset();
    Fake().modulePath = L"C:\\Tools\\zr90-upgrade.exe";
    Fake().files[settingsPath] = std::string("[Vantorel]\r\nFactory2=") + ZR90_TEST_ACCESS_CODE + "\r\n";
    Fake().fileTypes[settingsPath] = c.type;
    SystemProgramLocation program;
    UpgradeState state;
    state.platform.program = &program;
    EXPECT_EQ(ReadEngineeringMode(state), c.engineeringMode);
    EXPECT_EQ(Fake().filesOpened, std::vector<std::wstring>{settingsPath});
  }
}

}  // namespace
}  // namespace zr90
