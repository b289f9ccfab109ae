// The report file on Windows: opened with FILE_APPEND_DATA alone, so that
// every WriteFile lands at the file's end as a whole, whatever other
// processes append at the same time; each record is one WriteFile. Ctrl-C,
// Ctrl-Break, a closed window, log-off and shut-down reach a control handler
// on a thread of its own: it writes the pending record and passes the event
// on to the console's handler, which ends the process with status 130.
// Only a disk file takes records: a device or a pipe in its place is
// refused once the system says what its handle is.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>

#include "base/record_ending.h"
#include "platform/report_file.h"
#include "platform/wide_text_win32.h"

namespace zr90 {
namespace {

constexpr DWORD kInterruptedExitStatus = 130;  // as the console's handler ends the process
// How long the control handler waits for the main thread to finish a write.
constexpr int kHandoverWaitMs = 2000;

// The handle, the pending record and who holds them: the main thread while it
// changes the record or appends, the control handler while it writes the
// record at the end.
HANDLE gFile = INVALID_HANDLE_VALUE;
std::string gPending;  // the record and room for its ending
size_t gPendingLength = 0;
size_t gRunningDurationAt = PendingRecord::kNoRunningPhase;
DWORD gRunningSinceTickMs = 0;
bool gHasPending = false;
std::atomic<bool> gBusy{false};
void (*gProbe)(ReportFileMoment) = nullptr;

void Probe(ReportFileMoment moment) {
  if (gProbe != nullptr) gProbe(moment);
}

bool Take(int waitMs) {
  for (int waited = 0;; ++waited) {
    bool expected = false;
    if (gBusy.compare_exchange_strong(expected, true)) return true;
    if (waited >= waitMs) return false;
    Sleep(1);
  }
}

void Release() { gBusy.store(false); }

bool WriteOnce(const char* bytes, size_t length) {
  DWORD written = 0;
  return WriteFile(gFile, bytes, static_cast<DWORD>(length), &written, nullptr) != 0 && written == length;
}

int64_t UtcMsNow() {
  using std::chrono::milliseconds;
  return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The pending record goes out once; the busy flag stays taken, so the main
// thread writes nothing after it while the process ends.
BOOL WINAPI WritePendingRecord(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (Take(kHandoverWaitMs) && gHasPending) {
        gHasPending = false;
        if (gRunningDurationAt <= gPendingLength) {
          // The running phase's duration, on the clock's tick counter.
          const std::string duration = std::to_string(GetTickCount() - gRunningSinceTickMs);
          gPending.insert(gRunningDurationAt, duration);
          gPendingLength += duration.size();
        }
        char ending[kRecordEndingMax];
        const size_t endingLength =
            FormatRecordEnding(UtcMsNow(), static_cast<int>(kInterruptedExitStatus), ending);
        gPending.replace(gPendingLength, endingLength, ending, endingLength);
        WriteOnce(gPending.data(), gPendingLength + endingLength);
      }
      return FALSE;  // on to the console's handler
    default:
      return FALSE;
  }
}

class Win32ReportFile final : public ReportFile {
 public:
  Win32ReportFile(const Win32ReportFile&) = delete;
  Win32ReportFile& operator=(const Win32ReportFile&) = delete;
  explicit Win32ReportFile(HANDLE file, std::string path) : path_(std::move(path)) {
    gFile = file;
    gHasPending = false;
    gBusy.store(false);
  }
  ~Win32ReportFile() override {
    if (!Take(kHandoverWaitMs)) return;  // the control handler is ending the process
    gHasPending = false;
    CloseHandle(gFile);
    gFile = INVALID_HANDLE_VALUE;
    Release();
  }

  bool Append(std::string_view line) override {
    if (!Take(kHandoverWaitMs)) return false;
    gHasPending = false;
    Probe(ReportFileMoment::kAppending);
    const bool whole = WriteOnce(line.data(), line.size());
    if (!whole) {
      failure_ = "--report " + path_ + ": the run's record could not be written (system error " +
                 std::to_string(GetLastError()) + ")";
    }
    Release();
    return whole;
  }

  void KeepPending(const PendingRecord& record) override {
    if (!Take(kHandoverWaitMs)) return;
    gPending.assign(record.text);
    gPending.append(kRecordEndingMax, ' ');
    gPendingLength = record.text.size();
    gRunningDurationAt = record.runningDurationAt;
    gRunningSinceTickMs = record.runningSinceTickMs;
    Probe(ReportFileMoment::kPendingFilled);
    gHasPending = true;
    Release();
  }

  std::string_view WriteFailure() const override { return failure_; }

 private:
  std::string path_;
  std::string failure_;
};

// The file opened for appending, or INVALID_HANDLE_VALUE with the reason.
HANDLE OpenForRecords(const std::string& path, std::string& error) {
  const std::wstring widePath = WideText(path, CP_ACP);  // as --log's path
  if (widePath.empty()) {
    error = "the path cannot be read";
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE file = CreateFileW(widePath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "system error " + std::to_string(GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    error = "not a regular file";
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

}  // namespace

std::unique_ptr<ReportFile> OpenSystemReportFile(const std::string& path, std::string& error) {
  const HANDLE file = OpenForRecords(path, error);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  auto report = std::make_unique<Win32ReportFile>(file, path);
  SetConsoleCtrlHandler(WritePendingRecord, TRUE);
  return report;
}

bool ReportFileOpens(const std::string& path, std::string& error) {
  const HANDLE file = OpenForRecords(path, error);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

std::string SystemHostName() {
  wchar_t name[256] = {};
  DWORD length = 256;
  if (GetComputerNameW(name, &length) == 0) return {};
  return NarrowText(std::wstring_view(name, length), CP_UTF8);
}

void SetReportFileProbe(void (*probe)(ReportFileMoment)) { gProbe = probe; }

}  // namespace zr90
