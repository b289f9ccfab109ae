// The Windows report file against the scripted Win32 fake: the file opened
// for appending only (so each WriteFile lands whole at its end), one
// WriteFile per record, the pending record written by the console control
// handler with status 130 and then passed on, and the PC's name as UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "fake_system.h"
#include "platform/report_file.h"

namespace zr90 {
namespace {

class ReportFileWin32 : public ::testing::Test {
 protected:
  void SetUp() override { win32_fake::Reset(); }
  win32_fake::System& fake = win32_fake::Fake();
};

std::unique_ptr<ReportFile> Open(const std::string& path) {
  std::string error;
  std::unique_ptr<ReportFile> file = OpenSystemReportFile(path, error);
  EXPECT_TRUE(file != nullptr) << error;
  return file;
}

TEST_F(ReportFileWin32, TheFileIsOpenedForAppendingOnlyAndSharedWithOtherRuns) {
  const std::unique_ptr<ReportFile> file = Open("C:\\line 3\\runs\xE9.jsonl");
  ASSERT_EQ(fake.filesCreated.size(), 1u);
  const win32_fake::System::CreatedFile& created = fake.filesCreated.front();
  EXPECT_EQ(created.path, L"C:\\line 3\\runs\u00E9.jsonl");  // widened from the ANSI code page
  EXPECT_EQ(created.access, FILE_APPEND_DATA);
  EXPECT_EQ(created.share, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_EQ(created.creation, static_cast<DWORD>(OPEN_ALWAYS));
  EXPECT_NE(fake.ctrlHandler, nullptr);
}

TEST_F(ReportFileWin32, EachRecordIsOneWriteFile) {
  const std::unique_ptr<ReportFile> file = Open("runs.jsonl");
  const std::string first = "{\"outcome\":\"complete\"}\n";
  const std::string second = "{\"outcome\":\"declined\"," + std::string(70000, 'x') + "}\n";
  EXPECT_TRUE(file->Append(first));
  EXPECT_TRUE(file->Append(second));
  EXPECT_EQ(fake.fileWrites, (std::vector<std::string>{first, second}));
}

TEST_F(ReportFileWin32, TheControlHandlerWritesThePendingRecordOnceAndPassesTheEventOn) {
  const std::unique_ptr<ReportFile> file = Open("runs.jsonl");
  file->KeepPending({"{\"outcome\":\"older\""});
  file->KeepPending({"{\"outcome\":\"interrupted\""});
  ASSERT_NE(fake.ctrlHandler, nullptr);
  EXPECT_EQ(fake.ctrlHandler(CTRL_C_EVENT), FALSE);  // the console's handler ends the process
  ASSERT_EQ(fake.fileWrites.size(), 1u);
  const std::string& written = fake.fileWrites.front();
  EXPECT_TRUE(written.starts_with("{\"outcome\":\"interrupted\",\"ended_utc\":\"20")) << written;
  EXPECT_TRUE(written.ends_with("Z\",\"exit_status\":130}\n")) << written;
  EXPECT_EQ(fake.ctrlHandler(CTRL_CLOSE_EVENT), FALSE);
  EXPECT_EQ(fake.fileWrites.size(), 1u);
}

// The running phase's duration goes in its place, counted on the tick
// counter up to the event.
TEST_F(ReportFileWin32, TheControlHandlerPutsInTheRunningPhasesDuration) {
  const std::unique_ptr<ReportFile> file = Open("runs.jsonl");
  const std::string text = R"({"phases":[{"duration_ms":}],"outcome":"interrupted")";
  fake.tick = 100'000;
  file->KeepPending({text, text.find("}]"), 100'000 - 4321});
  fake.ctrlHandler(CTRL_C_EVENT);
  ASSERT_EQ(fake.fileWrites.size(), 1u);
  EXPECT_TRUE(fake.fileWrites.front().starts_with(R"({"phases":[{"duration_ms":4321}],"outcome":"interrupted",)"))
      << fake.fileWrites.front();
}

// A pipe or a device opened in the file's place takes no records.
TEST_F(ReportFileWin32, OnlyADiskFileTakesRecords) {
  for (const DWORD type : {static_cast<DWORD>(FILE_TYPE_PIPE), static_cast<DWORD>(FILE_TYPE_CHAR)}) {
    fake.createdFileType = type;
    std::string error;
    EXPECT_EQ(OpenSystemReportFile("\\\\.\\pipe\\runs", error), nullptr);
    EXPECT_EQ(error, "not a regular file");
    EXPECT_FALSE(ReportFileOpens("NUL", error));
  }
  EXPECT_EQ(fake.closed.size(), 4u);
}

// A record the file did not take whole is said with the system's error.
TEST_F(ReportFileWin32, AFailedWriteIsSaid) {
  const std::unique_ptr<ReportFile> file = Open("runs.jsonl");
  fake.fileWriteFails = ERROR_DISK_FULL;
  EXPECT_FALSE(file->Append("{\"outcome\":\"complete\"}\n"));
  EXPECT_EQ(file->WriteFailure(), "--report runs.jsonl: the run's record could not be written (system error 112)");
}

TEST_F(ReportFileWin32, AnAppendedRecordLeavesTheHandlerNothingToWrite) {
  const std::unique_ptr<ReportFile> file = Open("runs.jsonl");
  file->KeepPending({"{\"outcome\":\"interrupted\""});
  file->Append("{\"outcome\":\"complete\"}\n");
  fake.ctrlHandler(CTRL_BREAK_EVENT);
  EXPECT_EQ(fake.fileWrites, std::vector<std::string>{"{\"outcome\":\"complete\"}\n"});
}

TEST_F(ReportFileWin32, AFileThatCannotBeOpenedIsRefusedWithItsReason) {
  fake.fileOpens.push_back({false, ERROR_ACCESS_DENIED});
  std::string error;
  EXPECT_EQ(OpenSystemReportFile("C:\\Windows\\runs.jsonl", error), nullptr);
  EXPECT_NE(error.find("5"), std::string::npos) << error;
}

TEST_F(ReportFileWin32, TheComputerNameComesAsUtf8) {
  fake.computerName = L"\u53F0\u5317-LINE3";
  EXPECT_EQ(SystemHostName(), "\xE5\x8F\xB0\xE5\x8C\x97-LINE3");
}

}  // namespace
}  // namespace zr90
