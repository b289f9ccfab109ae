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
#include <utility>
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
  DWORD inQueue = 0;     // bytes received and not yet read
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

/// One child process that CreateProcessW started. The test ends it (and
/// says what it left on its standard error); until then its pipes stay open.
struct FakeChild {
  std::wstring commandLine;
  DWORD creationFlags = 0;
  DWORD id = 0;
  HANDLE process = nullptr;
  size_t inputPipe = 0;  // index into System::pipes
  size_t errorPipe = 0;
  bool ended = false;
  DWORD exitCode = 0;
};

/// An anonymous pipe: what was written and not yet read.
struct FakePipe {
  std::string bytes;
  bool writerGone = false;  // reads past the bytes fail as a broken pipe
};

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
  PHANDLER_ROUTINE ctrlHandler = nullptr;        // the last one added
  std::vector<PHANDLER_ROUTINE> ctrlHandlers;     // all, in the order added
  std::vector<std::pair<DWORD, DWORD>> ctrlEventsSent;  // GenerateConsoleCtrlEvent: event, group
  std::vector<std::string> dosDevices;            // the names QueryDosDeviceA finds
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
  DWORD createdFileType = FILE_TYPE_DISK;  // GetFileType of a created file
  DWORD fileWriteFails = 0;                // the error of every WriteFile to it; 0: none
  std::wstring computerName = L"BENCH-7";

  // Child processes
  std::vector<FakeChild> children;
  std::vector<FakePipe> pipes;
  std::deque<CallResult> processStarts;  // CreateProcessW
  std::vector<DWORD> waitTimeouts;       // WaitForMultipleObjects

  // Program path and files
  std::wstring modulePath;
  std::map<std::wstring, std::string> files;  // what _wfopen finds
  std::map<std::wstring, DWORD> fileTypes;     // GetFileType of those that are no disk file
  std::vector<std::wstring> filesOpened;
  std::map<int, DWORD> openFileTypes;          // by the descriptor _wfopen gave
};

/// The one scripted system; Reset() gives a fresh one.
System& Fake();
void Reset();

/// Ends child i with this exit code, leaving errorOutput on its standard error.
void EndChild(size_t i, DWORD exitCode, const std::string& errorOutput = {});

/// The console control event as the system delivers it: to each handler,
/// the last added first, until one takes it. False when none did.
bool RaiseCtrlEvent(DWORD event);

inline const HANDLE kStdInput = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x10));
inline const HANDLE kStdOutput = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x11));
inline const HANDLE kCreatedFile = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x20));

/// Code points to UTF-8 (wchar_t holds whole code points on Linux).
std::string Utf8(const std::wstring& text);

}  // namespace win32_fake
