// The scripted system: see fake_system.h.
#include "fake_system.h"

#include <conio.h>
#include <io.h>

#include <algorithm>
#include <cstring>

#include "ui/big5.h"

namespace win32_fake {
namespace {

// The one scripted state every fake call reads and records into; Reset replaces it whole with a
// default-built System.
System gSystem;
// What GetLastError returns. Only failure paths set it and success never clears it, so after a
// success it still holds the last failure's code.
DWORD gLastError = 0;
// Each successful CreateFileA takes the next value, giving ports 0x1000, 0x1001 and so on. Reset
// does not rewind it, so port handles keep counting up across tests.
uintptr_t gNextPort = 0x1000;

// An empty queue yields a default-built step, and every step type defaults to ok = true: that is
// how an unscripted call succeeds. ReadStep then reads nothing (byte -1) and WriteStep takes every
// byte.
template <typename Step>
Step Next(std::deque<Step>& queue) {
  if (queue.empty()) return Step{};
  Step step = queue.front();
  queue.pop_front();
  return step;
}

// Turns a scripted result into the Win32 BOOL, touching the last error only when the step fails.
BOOL Finish(const CallResult& result) {
  if (result.ok) return TRUE;
  gLastError = result.error;
  return FALSE;
}

// Handles of pipe ends and processes sit far above the ports' (which count
// up from 0x1000): a pipe's read end is kPipeHandles + 2 k, its write end
// one above; child i's process is kProcessHandles + i.
constexpr uintptr_t kPipeHandles = 0x40000000;
// Also the upper bound of the pipe range, so IsPipe stops where process handles begin.
constexpr uintptr_t kProcessHandles = 0x50000000;
// The handle of a stream _wfopen gave is kStreamHandles + its descriptor.
constexpr uintptr_t kStreamHandles = 0x60000000;
// Child i gets id 5000 + i, in the order CreateProcessW succeeded.
constexpr DWORD kFirstProcessId = 5000;

uintptr_t Raw(HANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }
bool IsPipe(HANDLE handle) { return Raw(handle) >= kPipeHandles && Raw(handle) < kProcessHandles; }
// Integer division maps both ends of pipe k to index k: 0x40000004 and 0x40000005 are both pipe 2.
// at() throws for a handle past the last pipe made.
FakePipe& PipeOf(HANDLE handle) { return gSystem.pipes.at((Raw(handle) - kPipeHandles) / 2); }
// kStdInput (0x10), kStdOutput (0x11) and kCreatedFile (0x20) sit below 0x1000, so they are never
// taken for ports.
bool IsPort(HANDLE handle) { return Raw(handle) >= 0x1000 && Raw(handle) < kPipeHandles; }

// A handle past the children made gives nullptr, as does anything below the process range. The
// caller treats that as no child.
FakeChild* ChildOf(HANDLE process) {
  if (Raw(process) < kProcessHandles) return nullptr;
  const size_t i = Raw(process) - kProcessHandles;
  return i < gSystem.children.size() ? &gSystem.children[i] : nullptr;
}

BOOL ReadPipe(HANDLE handle, void* buffer, DWORD count, LPDWORD got) {
  FakePipe& pipe = PipeOf(handle);
  *got = 0;
  if (pipe.bytes.empty()) {
    // A live writer would block the read; the fake cannot, and says so.
    gLastError = pipe.writerGone ? ERROR_BROKEN_PIPE : ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  // Takes from the front at most count bytes: with 10 bytes buffered and count 4, four are copied
  // and six stay for the next read.
  const DWORD n = std::min<DWORD>(count, static_cast<DWORD>(pipe.bytes.size()));
  std::memcpy(buffer, pipe.bytes.data(), n);
  pipe.bytes.erase(0, n);
  *got = n;
  return TRUE;
}

// What an empty one-byte read waits under a time-out set.
DWORD EmptyReadMs(const COMMTIMEOUTS& t) {
  // Interval MAXDWORD with a zero multiplier and zero constant is the return-at-once set, so an
  // empty read costs no time.
  if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
      t.ReadTotalTimeoutConstant == 0) {
    return 0;
  }
  // Only one byte is asked for, so the per-byte multiplier counts once. A MAXDWORD multiplier
  // counts as 0; for example, with constant 500 an empty read costs 500 ms.
  const uint64_t perByte = t.ReadTotalTimeoutMultiplier == MAXDWORD ? 0 : t.ReadTotalTimeoutMultiplier;
  const uint64_t total = perByte + t.ReadTotalTimeoutConstant;
  // No total time-out at all would block until a byte came, so it is charged the fixed endless
  // length instead.
  if (total == 0) return kEndlessReadMs;
  // The sum is taken in 64 bits, so a constant near MAXDWORD plus the multiplier cannot wrap
  // before it is clamped to an hour.
  return static_cast<DWORD>(std::min<uint64_t>(total, kEndlessReadMs));
}

BOOL ReadPort(void* buffer, LPDWORD got) {
  // Recorded before the script is consulted, so readsUnder gains one entry per port read, failed
  // ones included.
  gSystem.readsUnder.push_back(gSystem.inForce);
  const ReadStep step = Next(gSystem.reads);
  *got = 0;
  if (!step.ok) {
    gLastError = step.error;
    return FALSE;
  }
  // Each port read delivers at most one byte whatever count asks. byte -1 is a successful empty
  // read that moves the virtual clock instead.
  if (step.byte >= 0) {
    *static_cast<uint8_t*>(buffer) = static_cast<uint8_t>(step.byte);
    *got = 1;
  } else {
    gSystem.tick += EmptyReadMs(gSystem.inForce);
  }
  return TRUE;
}

BOOL WritePort(const void* buffer, DWORD count, LPDWORD written) {
  const WriteStep step = Next(gSystem.writes);
  // With the default taken of UINT32_MAX the whole buffer goes. Example: count 10 with taken 4 and
  // ok false puts 4 bytes on the wire, reports 4 written and still returns FALSE.
  const DWORD taken = std::min(step.taken, count);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  gSystem.wire.insert(gSystem.wire.end(), bytes, bytes + taken);
  *written = taken;
  if (!step.ok) {
    gLastError = step.error;
    return FALSE;
  }
  return TRUE;
}

// UTF-8 to code points; false on a malformed sequence.
bool DecodeUtf8(std::string_view text, std::wstring& out) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
    // 11110xxx is 4. A stray continuation byte or a lead of 0xF8 and above gives 0 and fails.
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    // 0x7F >> length keeps the payload bits of the lead. Example: E4 B8 AD gives 0x04, then 0x138,
    // then 0x4E2D.
    uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto trail = static_cast<uint8_t>(text[i + k]);
      if ((trail >> 6) != 2) return false;
      c = (c << 6) | (trail & 0x3F);
    }
    // One wchar_t per code point, since wchar_t holds whole code points here.
    out += static_cast<wchar_t>(c);
    i += length;
  }
  return true;
}

}  // namespace

System& Fake() { return gSystem; }

// Once ended, WaitForMultipleObjects and GetExitCodeProcess see the child finished. Its standard
// error gains errorOutput and loses its writer, so reading past those bytes fails with
// ERROR_BROKEN_PIPE rather than ERROR_INVALID_PARAMETER.
void EndChild(size_t i, DWORD exitCode, const std::string& errorOutput) {
  FakeChild& child = gSystem.children.at(i);
  child.ended = true;
  child.exitCode = exitCode;
  gSystem.pipes.at(child.errorPipe).bytes += errorOutput;
  gSystem.pipes.at(child.errorPipe).writerGone = true;
}

bool RaiseCtrlEvent(DWORD event) {
  // Walks backwards so the handler added last is offered the event first.
  for (auto handler = gSystem.ctrlHandlers.rbegin(); handler != gSystem.ctrlHandlers.rend(); ++handler) {
    if ((*handler)(event)) return true;
  }
  return false;
}

void Reset() {
  // Only gSystem and gLastError start over; gNextPort keeps counting.
  gSystem = System{};
  gLastError = 0;
}

std::string Utf8(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) zr90::AppendUtf8(out, static_cast<char32_t>(c));
  return out;
}

}  // namespace win32_fake

using win32_fake::gLastError;
using win32_fake::gSystem;

// The name is recorded before the script is consulted, so a failed open still appears in
// openedNames.
HANDLE CreateFileA(LPCSTR name, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD, HANDLE) {
  gSystem.calls.emplace_back("CreateFileA");
  gSystem.openedNames.emplace_back(name);
  const win32_fake::OpenStep step = win32_fake::Next(gSystem.opens);
  if (!step.ok) {
    gLastError = step.error;
    return INVALID_HANDLE_VALUE;
  }
  return reinterpret_cast<HANDLE>(win32_fake::gNextPort++);
}

// Every successful create returns the same kCreatedFile handle, so writes to any created file land
// in the one fileWrites list.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES*, DWORD creation, DWORD, HANDLE) {
  gSystem.calls.emplace_back("CreateFileW");
  gSystem.filesCreated.push_back({name, access, share, creation});
  const win32_fake::OpenStep step = win32_fake::Next(gSystem.fileOpens);
  if (!step.ok) {
    gLastError = step.error;
    return INVALID_HANDLE_VALUE;
  }
  return win32_fake::kCreatedFile;
}

// Only records the handle; pipes, ports and children stay usable after it.
BOOL CloseHandle(HANDLE handle) {
  gSystem.calls.emplace_back("CloseHandle");
  gSystem.closed.push_back(handle);
  return TRUE;
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD count, LPDWORD got, OVERLAPPED*) {
  gSystem.calls.emplace_back("ReadFile");
  if (win32_fake::IsPipe(handle)) return win32_fake::ReadPipe(handle, buffer, count, got);
  if (win32_fake::IsPort(handle)) return win32_fake::ReadPort(buffer, got);
  // Any handle that is neither pipe nor port, standard input among them, reads pipedInput. Once
  // that is drained, reads succeed with 0 bytes, which reads as end of input.
  const DWORD n = std::min<DWORD>(count, static_cast<DWORD>(gSystem.pipedInput.size()));
  std::memcpy(buffer, gSystem.pipedInput.data(), n);
  gSystem.pipedInput.erase(0, n);
  *got = n;
  return TRUE;
}

BOOL WriteFile(HANDLE handle, const void* buffer, DWORD count, LPDWORD written, OVERLAPPED*) {
  gSystem.calls.emplace_back("WriteFile");
  // Pipe writes always succeed whole and append to the bytes the other end will read.
  if (win32_fake::IsPipe(handle)) {
    win32_fake::PipeOf(handle).bytes.append(static_cast<const char*>(buffer), count);
    *written = count;
    return TRUE;
  }
  if (win32_fake::IsPort(handle)) return win32_fake::WritePort(buffer, count, written);
  if (handle == win32_fake::kCreatedFile) {
    // A nonzero fileWriteFails makes every write to the created file fail with that error, and it
    // records nothing.
    if (gSystem.fileWriteFails != 0) {
      gLastError = gSystem.fileWriteFails;
      *written = 0;
      return FALSE;
    }
    gSystem.fileWrites.emplace_back(static_cast<const char*>(buffer), count);
    *written = count;
    return TRUE;
  }
  // Every other handle, kStdOutput among them, collects into outputBytes.
  gSystem.outputBytes.append(static_cast<const char*>(buffer), count);
  *written = count;
  return TRUE;
}

BOOL GetCommState(HANDLE, LPDCB dcb) {
  gSystem.calls.emplace_back("GetCommState");
  const win32_fake::CallResult result = win32_fake::Next(gSystem.getCommState);
  // The DCB is filled only on success; on failure the caller's DCB is left untouched.
  if (result.ok) *dcb = gSystem.portSettings;
  return win32_fake::Finish(result);
}

BOOL SetCommState(HANDLE, LPDCB dcb) {
  gSystem.calls.emplace_back("SetCommState");
  // Recorded even when the script fails. portSettings is never updated, so a later GetCommState
  // does not show what was set.
  gSystem.settingsWritten.push_back(*dcb);
  return win32_fake::Finish(win32_fake::Next(gSystem.setCommState));
}

BOOL SetCommTimeouts(HANDLE, LPCOMMTIMEOUTS timeouts) {
  gSystem.calls.emplace_back("SetCommTimeouts");
  gSystem.timeoutsGiven.push_back(*timeouts);
  const win32_fake::CallResult result = win32_fake::Next(gSystem.setCommTimeouts);
  // Only an accepted set takes force, so after a failed SetCommTimeouts the earlier set still
  // prices empty reads.
  if (result.ok) gSystem.inForce = *timeouts;
  return win32_fake::Finish(result);
}

BOOL ClearCommError(HANDLE, LPDWORD errors, LPCOMSTAT status) {
  gSystem.calls.emplace_back("ClearCommError");
  const win32_fake::ClearStep step = win32_fake::Next(gSystem.clears);
  if (!step.ok) {
    gLastError = step.error;
    return FALSE;
  }
  // Either out pointer may be null and is then skipped.
  if (errors != nullptr) *errors = step.lineErrors;
  if (status != nullptr) *status = COMSTAT{0, step.inQueue, 0};
  return TRUE;
}

BOOL PurgeComm(HANDLE, DWORD) {
  gSystem.calls.emplace_back("PurgeComm");
  return win32_fake::Finish(win32_fake::Next(gSystem.purges));
}

DWORD GetLastError() { return gLastError; }

void SetLastError(DWORD error) { gLastError = error; }

DWORD GetTickCount() { return gSystem.tick; }

// Virtual time: no real wait, only the tick counter advances.
void Sleep(DWORD ms) {
  gSystem.calls.emplace_back("Sleep");
  gSystem.tick += ms;
}

void ExitProcess(UINT exitCode) {
  gSystem.calls.emplace_back("ExitProcess");
  // Throws rather than returning, so the code under test never runs past an exit and the test can
  // catch the code.
  throw win32_fake::ProcessExit{exitCode};
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

BOOL TerminateProcess(HANDLE, UINT exitCode) {
  gSystem.calls.emplace_back("TerminateProcess");
  throw win32_fake::ProcessExit{exitCode};
}

// An empty modulePath fills an empty string and returns 0, which is how the no-path case is made.
DWORD GetModuleFileNameW(HMODULE, LPWSTR path, DWORD size) {
  const std::wstring& module = gSystem.modulePath;
  if (size == 0) return 0;
  // The length must be strictly below size to leave room for the terminator. Example: a
  // 20-character path with size 10 gives 9 characters and a NUL, returns 10 and sets
  // ERROR_INSUFFICIENT_BUFFER.
  if (module.size() < size) {
    std::copy(module.begin(), module.end(), path);
    path[module.size()] = L'\0';
    return static_cast<DWORD>(module.size());
  }
  // Cut short: the buffer is filled, zero-terminated, and its size returned.
  std::copy(module.begin(), module.begin() + size - 1, path);
  path[size - 1] = L'\0';
  gLastError = ERROR_INSUFFICIENT_BUFFER;
  return size;
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wide, int wideLength, LPSTR out, int outSize, LPCSTR,
                        LPBOOL) {
  if (codePage != CP_UTF8) {
    gLastError = ERROR_INVALID_PARAMETER;
    return 0;
  }
  const std::string text = win32_fake::Utf8(std::wstring(wide, static_cast<size_t>(wideLength)));
  // An outSize of 0 is a size query returning the bytes needed. A real copy is not zero-terminated
  // unless the input carried its own terminator.
  if (outSize == 0) return static_cast<int>(text.size());
  if (static_cast<size_t>(outSize) < text.size()) {
    gLastError = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  std::memcpy(out, text.data(), text.size());
  return static_cast<int>(text.size());
}

// The fake's ANSI code page is Latin-1: each byte is its own character.
int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR text, int length, LPWSTR out, int outSize) {
  std::wstring wide;
  const std::string_view bytes(text, static_cast<size_t>(length));
  // CP_ACP maps each byte through unsigned char, so 0xDC becomes U+00DC and no byte can fail.
  if (codePage == CP_ACP) {
    for (const char c : bytes) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  } else if (codePage != CP_UTF8 || !win32_fake::DecodeUtf8(bytes, wide)) {
    gLastError = codePage != CP_UTF8 ? ERROR_INVALID_PARAMETER : 1113;  // no mapping for the character
    return 0;
  }
  // Same size-query rule as WideCharToMultiByte; counts are in wide characters.
  if (outSize == 0) return static_cast<int>(wide.size());
  if (static_cast<size_t>(outSize) < wide.size()) {
    gLastError = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  std::copy(wide.begin(), wide.end(), out);
  return static_cast<int>(wide.size());
}

std::FILE* _wfopen(const wchar_t* path, const wchar_t*) {
  // Recorded whether or not the file exists, so tests can check which paths were tried.
  gSystem.filesOpened.emplace_back(path);
  const auto found = gSystem.files.find(path);
  if (found == gSystem.files.end()) return nullptr;
  // The scripted contents are copied into a real temporary stream and rewound, so ordinary stdio
  // reads work on it.
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return nullptr;
  std::fwrite(found->second.data(), 1, found->second.size(), file);
  std::rewind(file);
  const auto type = gSystem.fileTypes.find(path);
  // The type is keyed by descriptor for GetFileType; a path without a scripted type counts as a
  // disk file.
  gSystem.openFileTypes[fileno(file)] = type == gSystem.fileTypes.end() ? FILE_TYPE_DISK : type->second;
  return file;
}

int _fileno(std::FILE* file) { return fileno(file); }

intptr_t _get_osfhandle(int fd) {
  // Only descriptors that _wfopen registered map to a handle; any other descriptor gives -1.
  if (gSystem.openFileTypes.count(fd) == 0) return -1;
  return static_cast<intptr_t>(win32_fake::kStreamHandles + static_cast<uintptr_t>(fd));
}

DWORD GetFileType(HANDLE handle) {
  gSystem.calls.emplace_back("GetFileType");
  // Handles below the stream range, other than the created file, are of unknown type.
  if (handle == win32_fake::kCreatedFile) return gSystem.createdFileType;
  if (win32_fake::Raw(handle) < win32_fake::kStreamHandles) return FILE_TYPE_UNKNOWN;
  const auto found = gSystem.openFileTypes.find(static_cast<int>(win32_fake::Raw(handle) - win32_fake::kStreamHandles));
  return found == gSystem.openFileTypes.end() ? FILE_TYPE_UNKNOWN : found->second;
}

HANDLE GetStdHandle(DWORD which) {
  if (which == STD_INPUT_HANDLE) return win32_fake::kStdInput;
  if (which == STD_OUTPUT_HANDLE) return win32_fake::kStdOutput;
  return INVALID_HANDLE_VALUE;
}

BOOL GetConsoleMode(HANDLE handle, LPDWORD mode) {
  const bool console = (handle == win32_fake::kStdInput && gSystem.inputIsConsole) ||
                       (handle == win32_fake::kStdOutput && gSystem.outputIsConsole);
  if (!console) {
    gLastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  *mode = handle == win32_fake::kStdInput ? gSystem.inputMode : 0x3;
  return TRUE;
}

BOOL SetConsoleMode(HANDLE handle, DWORD mode) {
  gSystem.calls.emplace_back("SetConsoleMode");
  // Only standard input set up as a console accepts a mode. Each accepted mode is logged and
  // reported by later GetConsoleMode calls.
  if (handle != win32_fake::kStdInput || !gSystem.inputIsConsole) {
    gLastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  gSystem.inputModesSet.push_back(mode);
  gSystem.inputMode = mode;
  return TRUE;
}

BOOL WriteConsoleW(HANDLE handle, const void* text, DWORD count, LPDWORD written, void*) {
  if (handle != win32_fake::kStdOutput || !gSystem.outputIsConsole) {
    gLastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  // count is in UTF-16 units, appended as given.
  gSystem.consoleText.append(static_cast<const char16_t*>(text), count);
  *written = count;
  return TRUE;
}

BOOL GetComputerNameW(LPWSTR name, LPDWORD size) {
  gSystem.calls.emplace_back("GetComputerNameW");
  // The buffer must exceed the name's length to fit the NUL. With "BENCH-7", size 7 fails and
  // becomes 8; size 8 succeeds and becomes 7.
  if (*size <= gSystem.computerName.size()) {
    *size = static_cast<DWORD>(gSystem.computerName.size() + 1);
    gLastError = ERROR_INSUFFICIENT_BUFFER;
    return FALSE;
  }
  std::copy(gSystem.computerName.begin(), gSystem.computerName.end(), name);
  name[gSystem.computerName.size()] = L'\0';
  *size = static_cast<DWORD>(gSystem.computerName.size());
  return TRUE;
}

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  gSystem.calls.emplace_back("SetConsoleCtrlHandler");
  // Removal requests are accepted but change nothing.
  if (add) {
    gSystem.ctrlHandler = handler;
    gSystem.ctrlHandlers.push_back(handler);
  }
  return TRUE;
}

BOOL GenerateConsoleCtrlEvent(DWORD event, DWORD processGroupId) {
  gSystem.ctrlEventsSent.emplace_back(event, processGroupId);
  return TRUE;
}

DWORD QueryDosDeviceA(LPCSTR deviceName, LPSTR targetPath, DWORD size) {
  const auto& devices = gSystem.dosDevices;
  if (std::find(devices.begin(), devices.end(), deviceName) == devices.end()) {
    gLastError = ERROR_FILE_NOT_FOUND;
    return 0;
  }
  // Example: "COM3" gives a 19-character target. With two NULs it needs a size of at least 21 and
  // returns 21.
  const std::string target = std::string("\\Device\\Serial_") + deviceName;
  if (size < target.size() + 2) {
    gLastError = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  std::memcpy(targetPath, target.c_str(), target.size() + 1);
  targetPath[target.size() + 1] = '\0';  // the list of targets ends in an empty one
  return static_cast<DWORD>(target.size() + 2);
}

BOOL CreatePipe(HANDLE* readEnd, HANDLE* writeEnd, SECURITY_ATTRIBUTES*, DWORD) {
  gSystem.calls.emplace_back("CreatePipe");
  // Pipe k gets read end base + 2k and write end base + 2k + 1, matching PipeOf.
  const uintptr_t first = win32_fake::kPipeHandles + 2 * gSystem.pipes.size();
  gSystem.pipes.emplace_back();
  *readEnd = reinterpret_cast<HANDLE>(first);
  *writeEnd = reinterpret_cast<HANDLE>(first + 1);
  return TRUE;
}

BOOL PeekNamedPipe(HANDLE pipe, void*, DWORD, LPDWORD, LPDWORD available, LPDWORD) {
  gSystem.calls.emplace_back("PeekNamedPipe");
  // A non-pipe handle fails without setting the last error; only the available count is written.
  if (!win32_fake::IsPipe(pipe)) return FALSE;
  *available = static_cast<DWORD>(win32_fake::PipeOf(pipe).bytes.size());
  return TRUE;
}

BOOL SetHandleInformation(HANDLE, DWORD, DWORD) { return TRUE; }

BOOL CreateProcessW(LPCWSTR, LPWSTR commandLine, SECURITY_ATTRIBUTES*, SECURITY_ATTRIBUTES*, BOOL,
                    DWORD creationFlags, void*, LPCWSTR, STARTUPINFOW* startup, PROCESS_INFORMATION* started) {
  gSystem.calls.emplace_back("CreateProcessW");
  const win32_fake::CallResult result = win32_fake::Next(gSystem.processStarts);
  if (!result.ok) return win32_fake::Finish(result);
  win32_fake::FakeChild child;
  child.commandLine = commandLine;
  child.creationFlags = creationFlags;
  child.id = win32_fake::kFirstProcessId + static_cast<DWORD>(gSystem.children.size());
  child.process = reinterpret_cast<HANDLE>(win32_fake::kProcessHandles + gSystem.children.size());
  // The standard input and error handles are assumed to be pipe ends; their pipe indexes let
  // EndChild and the tests reach them.
  child.inputPipe = (win32_fake::Raw(startup->hStdInput) - win32_fake::kPipeHandles) / 2;
  child.errorPipe = (win32_fake::Raw(startup->hStdError) - win32_fake::kPipeHandles) / 2;
  gSystem.children.push_back(child);
  *started = PROCESS_INFORMATION{child.process, reinterpret_cast<HANDLE>(0x60000000 + child.id), child.id, 0};
  return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL, DWORD ms) {
  gSystem.waitTimeouts.push_back(ms);
  // Reports the first ended child in the order given; handles that are not children never signal.
  for (DWORD i = 0; i < count; ++i) {
    const win32_fake::FakeChild* child = win32_fake::ChildOf(handles[i]);
    if (child != nullptr && child->ended) return WAIT_OBJECT_0 + i;
  }
  if (ms != INFINITE) return WAIT_TIMEOUT;
  gLastError = ERROR_INVALID_PARAMETER;  // nothing would ever end: the fake cannot wait for ever
  return WAIT_FAILED;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  const win32_fake::FakeChild* child = win32_fake::ChildOf(process);
  if (child == nullptr) {
    gLastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  *exitCode = child->ended ? child->exitCode : 259;  // STILL_ACTIVE
  return TRUE;
}

DWORD GetConsoleProcessList(LPDWORD processes, DWORD count) {
  // Returns consoleProcesses whatever count is, writing at most the first slot.
  if (count > 0) processes[0] = 4242;
  return gSystem.consoleProcesses;
}

int _getch() {
  gSystem.calls.emplace_back("_getch");
  // Returns -1 once the scripted keys run out.
  if (gSystem.keys.empty()) return -1;
  const int key = gSystem.keys.front();
  gSystem.keys.pop_front();
  return key;
}
