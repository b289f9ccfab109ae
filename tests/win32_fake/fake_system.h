// The scripted system behind the fake <windows.h>: each call the Win32 files
// make takes its result from a queue the test filled (success when the queue
// is empty), sets the last error as the real call would, and leaves a record
// of what it was given. Time is virtual: a read that finds nothing advances
// the tick counter by what the time-outs in force would make it wait.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace win32_fake {

struct CallResult {
  bool ok = true;
  DWORD error = 0;  // GetLastError after a failure
};

struct ReadStep {
  bool ok = true;
  int byte = -1;  // -1: nothing came
  DWORD error = 0;
};

struct WriteStep {
  bool ok = true;
  DWORD taken = UINT32_MAX;  // bytes the port took; UINT32_MAX: all
  DWORD error = 0;
};

struct ClearStep {
  bool ok = true;
  DWORD lineErrors = 0;  // CE_ flags reported
  DWORD error = 0;
};

struct OpenStep {
  bool ok = true;
  DWORD error = 0;
};

/// Thrown by ExitProcess and TerminateProcess, so that a test sees the
/// process end.
struct ProcessExit {
  UINT code;
};

/// How long an empty read under a set that never returns empty is taken
/// to last (the fake cannot block for ever).
inline constexpr DWORD kEndlessReadMs = 3600000;

struct System {
  DWORD tick = 0;
  std::vector<std::string> calls;  // names, in order

  // Serial port
  std::deque<OpenStep> opens;
  std::vector<std::string> openedNames;
  std::vector<HANDLE> closed;
  DCB portSettings{};  // what GetCommState reports
  std::deque<CallResult> getCommState;
  std::deque<CallResult> setCommState;
  std::deque<CallResult> setCommTimeouts;
  std::deque<CallResult> purges;
  std::deque<ReadStep> reads;
  std::deque<WriteStep> writes;
  std::deque<ClearStep> clears;
  std::vector<DCB> settingsWritten;
  std::vector<COMMTIMEOUTS> timeoutsGiven;
  COMMTIMEOUTS inForce{};
  std::vector<COMMTIMEOUTS> readsUnder;  // the set in force at each ReadFile
  std::vector<uint8_t> wire;             // bytes the port took

  // Console
  bool inputIsConsole = false;
  bool outputIsConsole = false;
  DWORD inputMode = 0x1F7;  // as a Windows 10 console reports it, QuickEdit on
  std::vector<DWORD> inputModesSet;
  std::string outputBytes;        // WriteFile to standard output
  std::u16string consoleText;     // WriteConsoleW
  std::string pipedInput;         // ReadFile from standard input
  std::deque<int> keys;           // _getch; -1 when empty
  PHANDLER_ROUTINE ctrlHandler = nullptr;
  DWORD consoleProcesses = 2;     // GetConsoleProcessList

  // Files written in append mode (the report file): each WriteFile is one
  // entry, so a record that took two writes shows.
  struct CreatedFile {
    std::wstring path;
    DWORD access = 0;
    DWORD share = 0;
    DWORD creation = 0;
  };
  std::deque<OpenStep> fileOpens;
  std::vector<CreatedFile> filesCreated;
  std::vector<std::string> fileWrites;
  std::wstring computerName = L"BENCH-7";

  // Program path and files
  std::wstring modulePath;
  std::map<std::wstring, std::string> files;  // what _wfopen finds
  std::vector<std::wstring> filesOpened;
};

/// The one scripted system; Reset() gives a fresh one.
System& Fake();
void Reset();

inline const HANDLE kStdInput = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x10));
inline const HANDLE kStdOutput = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x11));
inline const HANDLE kCreatedFile = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x20));

/// Code points to UTF-8 (wchar_t holds whole code points on Linux).
std::string Utf8(const std::wstring& text);

}  // namespace win32_fake
