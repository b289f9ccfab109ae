// The station's stop signals and port presence on Windows. Ctrl-C and
// Ctrl-Break are counted by a console control handler added after the
// console's own, so it is asked first; closing the window, log-off and
// shut-down still end the process as before. A port is there when its name
// is a DOS device. A new log is created with CREATE_NEW.
#include <windows.h>

#include <atomic>
#include <string_view>

#include "platform/station_system.h"

namespace zr90 {
namespace {

constexpr std::string_view kDeviceNamespace = "\\\\.\\";
constexpr DWORD kTargetChars = 1024;  // room for the device's target path, which is not used

std::atomic<int> gStopRequests{0};

BOOL WINAPI CountStopRequest(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  gStopRequests.fetch_add(1);
  return TRUE;
}

class ConsoleStops final : public StopRequests {
 public:
  int Count() override { return gStopRequests.load(); }
};

}  // namespace

std::unique_ptr<StopRequests> WatchStopSignals() {
  SetConsoleCtrlHandler(CountStopRequest, TRUE);
  return std::make_unique<ConsoleStops>();
}

bool PortPresent(const std::string& path) {
  std::string_view name = path;
  if (name.starts_with(kDeviceNamespace)) name.remove_prefix(kDeviceNamespace.size());
  const std::string device(name);
  char target[kTargetChars];
  return QueryDosDeviceA(device.c_str(), target, kTargetChars) != 0 || GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

// The console shows the station's lines without the status block.
void StandardOutputScreen(size_t& columns, size_t& rows) { columns = rows = 0; }

NewFile CreateNewFile(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? NewFile::kExists : NewFile::kFailed;
  }
  CloseHandle(file);
  return NewFile::kCreated;
}

// Windows has no small limit on handles; each run holds two (its process
// and its pipe), and waiting on the runs goes in groups of 64.
size_t DefaultRunLimit() { return 256; }

}  // namespace zr90
