// A stand-in for the few declarations of <windows.h> that the Win32 files of
// the tool use, so that those very files compile and run on Linux against the
// scripted system in fake_system.cpp. Values are the real ones; DWORD is 32
// bits as on Windows. Only what the Win32 files call is here.
#pragma once

#include <cstdint>
#include <cstdio>

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using UINT = unsigned int;
using HANDLE = void*;
using HMODULE = void*;
using LPDWORD = DWORD*;
using WCHAR = wchar_t;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPBOOL = BOOL*;

#define WINAPI
#define TRUE 1
#define FALSE 0
#define MAXDWORD 0xFFFFFFFFU
#define INFINITE 0xFFFFFFFFU
#define MAX_PATH 260
// The -1 goes through intptr_t so the handle has every bit set and differs from a null pointer;
// the CreateFile calls report failure with this value, so callers must compare against it rather
// than against nullptr.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

// These are the codes GetLastError gives back, and the tests' expected text uses their numbers:
// ERROR_DISK_FULL shows as "system error 112" and ERROR_GEN_FAILURE as "system error 31".
#define ERROR_SUCCESS 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_READY 21L
#define ERROR_BAD_COMMAND 22L
#define ERROR_GEN_FAILURE 31L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_DISK_FULL 112L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_FILE_EXISTS 80L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_OPERATION_ABORTED 995L
#define ERROR_DEVICE_NOT_CONNECTED 1167L
#define ERROR_DEVICE_REMOVED 1617L

#define GENERIC_READ 0x80000000U
#define GENERIC_WRITE 0x40000000U
#define CREATE_NEW 1
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
// The report file asks for this right alone (the test checks access equals it exactly), so each
// WriteFile lands whole at the file's end.
#define FILE_APPEND_DATA 0x0004U
#define FILE_ATTRIBUTE_NORMAL 0x00000080U

// Serial ports
#define NOPARITY 0
// Both are zero, so a value-initialised DCB{} already reads as no parity and one stop bit; the
// line-settings test runs with such a DCB as well as with one left set otherwise.
#define ONESTOPBIT 0
#define DTR_CONTROL_DISABLE 0x00
#define DTR_CONTROL_ENABLE 0x01
#define RTS_CONTROL_DISABLE 0x00
#define RTS_CONTROL_ENABLE 0x01
#define PURGE_TXCLEAR 0x0004
#define PURGE_RXCLEAR 0x0008
// Bits in the errors word that ClearCommError fills in. The serial tests script CE_OVERRUN and
// CE_FRAME with a successful call to show a line error that leaves the port usable.
#define CE_RXOVER 0x0001
#define CE_OVERRUN 0x0002
#define CE_RXPARITY 0x0004
#define CE_FRAME 0x0008
#define CE_BREAK 0x0010

// The bit-fields after BaudRate add up to 15 bits, and fDummy2's 17 fill one 32-bit DWORD.
// fDtrControl and fRtsControl are two bits wide, so they hold 0 to 3.
struct DCB {
  DWORD DCBlength;
  DWORD BaudRate;
  DWORD fBinary : 1;
  DWORD fParity : 1;
  DWORD fOutxCtsFlow : 1;
  DWORD fOutxDsrFlow : 1;
  DWORD fDtrControl : 2;
  DWORD fDsrSensitivity : 1;
  DWORD fTXContinueOnXoff : 1;
  DWORD fOutX : 1;
  DWORD fInX : 1;
  DWORD fErrorChar : 1;
  DWORD fNull : 1;
  DWORD fRtsControl : 2;
  DWORD fAbortOnError : 1;
  DWORD fDummy2 : 17;
  WORD wReserved;
  WORD XonLim;
  WORD XoffLim;
  BYTE ByteSize;
  BYTE Parity;
  BYTE StopBits;
  // XonChar and XoffChar are plain char. The port's reported settings may hold 0 for both, and the
  // settings written must carry 0x11 and 0x13.
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  WORD wReserved1;
};
using LPDCB = DCB*;

// All five fields are in milliseconds. ReadIntervalTimeout of MAXDWORD with both read totals zero
// makes ReadFile return at once with whatever is queued, which is what a bounded read with no time
// left is expected to use.
struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;

struct COMSTAT {
  DWORD flags;
  // The number of bytes in the driver's input queue, which BytesWaiting reports.
  DWORD cbInQue;
  DWORD cbOutQue;
};
using LPCOMSTAT = COMSTAT*;

// Only ever passed by pointer, always as nullptr, so an incomplete type is enough.
struct OVERLAPPED;
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002

// The serial opener passes the port name as narrow text. The report file widens its path from the
// ANSI code page and opens it through CreateFileW.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD creation,
                   DWORD flags, HANDLE templateFile);
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD creation,
                   DWORD flags, HANDLE templateFile);
BOOL CloseHandle(HANDLE handle);
BOOL ReadFile(HANDLE handle, void* buffer, DWORD count, LPDWORD got, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE handle, const void* buffer, DWORD count, LPDWORD written, OVERLAPPED* overlapped);
BOOL GetCommState(HANDLE handle, LPDCB dcb);
BOOL SetCommState(HANDLE handle, LPDCB dcb);
BOOL SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts);
BOOL ClearCommError(HANDLE handle, LPDWORD errors, LPCOMSTAT status);
BOOL PurgeComm(HANDLE handle, DWORD flags);
DWORD GetLastError();
void SetLastError(DWORD error);
DWORD GetTickCount();
void Sleep(DWORD ms);
// Because the function is [[noreturn]], the scripted system can end it by throwing, as the
// console-close test expects, but it must never return.
[[noreturn]] void ExitProcess(UINT exitCode);
HANDLE GetCurrentProcess();
BOOL TerminateProcess(HANDLE process, UINT exitCode);

// Program path and wide-character text
#define CP_ACP 0
// Narrow text goes through CP_ACP when widened, and the computer name is narrowed to UTF-8 through
// CP_UTF8.
#define CP_UTF8 65001
#define WC_ERR_INVALID_CHARS 0x80
#define MB_ERR_INVALID_CHARS 0x08
DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size);
BOOL GetComputerNameW(LPWSTR name, LPDWORD size);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR out, int outSize,
                        LPCSTR defaultChar, LPBOOL usedDefault);
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out, int outSize);
std::FILE* _wfopen(const wchar_t* path, const wchar_t* mode);
#define FILE_TYPE_UNKNOWN 0x0000U
#define FILE_TYPE_DISK 0x0001U
#define FILE_TYPE_CHAR 0x0002U
#define FILE_TYPE_PIPE 0x0003U
DWORD GetFileType(HANDLE handle);

// Console
#define STD_INPUT_HANDLE (static_cast<DWORD>(-10))
#define STD_OUTPUT_HANDLE (static_cast<DWORD>(-11))
#define STD_ERROR_HANDLE (static_cast<DWORD>(-12))
#define ENABLE_PROCESSED_INPUT 0x0001
#define ENABLE_LINE_INPUT 0x0002
#define ENABLE_ECHO_INPUT 0x0004
#define ENABLE_MOUSE_INPUT 0x0010
#define ENABLE_INSERT_MODE 0x0020
#define ENABLE_QUICK_EDIT_MODE 0x0040
#define ENABLE_EXTENDED_FLAGS 0x0080
#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1
#define CTRL_CLOSE_EVENT 2
#define CTRL_LOGOFF_EVENT 5
#define CTRL_SHUTDOWN_EVENT 6
using PHANDLER_ROUTINE = BOOL(WINAPI*)(DWORD);
HANDLE GetStdHandle(DWORD which);
BOOL GetConsoleMode(HANDLE handle, LPDWORD mode);
BOOL SetConsoleMode(HANDLE handle, DWORD mode);
BOOL WriteConsoleW(HANDLE handle, const void* text, DWORD count, LPDWORD written, void* reserved);
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);
DWORD GetConsoleProcessList(LPDWORD processes, DWORD count);
BOOL GenerateConsoleCtrlEvent(DWORD event, DWORD processGroupId);
DWORD QueryDosDeviceA(LPCSTR deviceName, LPSTR targetPath, DWORD size);

// Child processes and pipes
#define HANDLE_FLAG_INHERIT 0x00000001
#define STARTF_USESTDHANDLES 0x00000100
#define CREATE_NEW_PROCESS_GROUP 0x00000200
// WaitForMultipleObjects takes at most this many handles in one call. The station test still
// expects the 69th of 70 runs to be found, so the waiting has to span more than one call.
#define MAXIMUM_WAIT_OBJECTS 64
// A return value minus WAIT_OBJECT_0 gives the index of the signalled handle within that call. The
// station waits with a 0 ms timeout, so WAIT_TIMEOUT simply means no run has ended.
#define WAIT_OBJECT_0 0x00000000UL
#define WAIT_TIMEOUT 258UL
#define WAIT_FAILED 0xFFFFFFFFUL
struct STARTUPINFOW {
  DWORD cb;
  DWORD dwFlags;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
BOOL CreatePipe(HANDLE* readEnd, HANDLE* writeEnd, SECURITY_ATTRIBUTES* security, DWORD size);
BOOL PeekNamedPipe(HANDLE pipe, void* buffer, DWORD size, LPDWORD read, LPDWORD available, LPDWORD leftInMessage);
BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags);
BOOL CreateProcessW(LPCWSTR application, LPWSTR commandLine, SECURITY_ATTRIBUTES* processSecurity,
                    SECURITY_ATTRIBUTES* threadSecurity, BOOL inheritHandles, DWORD creationFlags, void* environment,
                    LPCWSTR currentDirectory, STARTUPINFOW* startup, PROCESS_INFORMATION* started);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
