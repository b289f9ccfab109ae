// The console on POSIX systems: texts converted to UTF-8 when the locale's
// character set is UTF-8, one key read in non-canonical mode, and a signal
// guard that puts the terminal back before the process ends.
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/big5.h"
#include "platform/console.h"

namespace zr90 {
namespace {

// The terminal as it was at start-up, for the signal handler; written once
// before the handlers are installed and only read afterwards.
termios gStartTerminal{};
volatile sig_atomic_t gStartTerminalSaved = 0;

extern "C" void RestoreTerminalAndExit(int signalNumber) {
  if (gStartTerminalSaved != 0) tcsetattr(STDIN_FILENO, TCSANOW, &gStartTerminal);
  _exit(128 + signalNumber);
}

// Ctrl-C, kill and a closed terminal window end the tool: in a key read or
// in the endless wait alike, the terminal must get its settings back first.
void GuardTerminal() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &gStartTerminal) != 0) return;
  gStartTerminalSaved = 1;
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    if (sigaction(signalNumber, nullptr, &previous) != 0) continue;
    if (previous.sa_handler == SIG_IGN) continue;  // e.g. SIGHUP under nohup
    struct sigaction guard {};
    guard.sa_handler = RestoreTerminalAndExit;
    sigemptyset(&guard.sa_mask);
    sigaction(signalNumber, &guard, nullptr);
  }
}

bool NamesUtf8(const char* codeset) {
  return codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

bool MentionsUtf8(const char* localeName) {
  if (localeName == nullptr) return false;
  const std::string name(localeName);
  for (const char* form : {".UTF-8", ".utf-8", ".UTF8", ".utf8"}) {
    if (name.find(form) != std::string::npos) return true;
  }
  return false;
}

// The user's locale decides, as for any terminal program. The process's own
// LC_CTYPE is put back afterwards so that nothing else changes behaviour.
ConsoleTextForm FormFromLocale() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    utf8 = NamesUtf8(nl_langinfo(CODESET));
  } else {
    // The named locale is not installed; its name still tells the
    // terminal's character set.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(variable);
      if (value == nullptr || *value == '\0') continue;
      utf8 = MentionsUtf8(value);
      break;
    }
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8 ? ConsoleTextForm::Utf8 : ConsoleTextForm::Unchanged;
}

void WaitUntilReady(int fd, short events) {
  pollfd waitFor{fd, events, 0};
  poll(&waitFor, 1, -1);
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put > 0) {
      bytes.remove_prefix(static_cast<size_t>(put));
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WaitUntilReady(fd, POLLOUT);
    } else {
      return;  // console errors are not reported
    }
  }
}

// Non-canonical, no echo, for one key; the previous settings come back when
// the read is over. ISIG stays on, so Ctrl-C still reaches the guard.
class KeyReadMode {
 public:
  KeyReadMode() {
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &before_) != 0) return;
    termios keyMode = before_;
    keyMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keyMode.c_cc[VMIN] = 1;
    keyMode.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &keyMode) == 0;
  }
  KeyReadMode(const KeyReadMode&) = delete;
  KeyReadMode& operator=(const KeyReadMode&) = delete;
  ~KeyReadMode() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &before_);
  }

 private:
  termios before_{};
  bool active_ = false;
};

}  // namespace

SystemConsole::SystemConsole() : form_(FormFromLocale()) { GuardTerminal(); }

SystemConsole::SystemConsole(ConsoleTextForm form) : form_(form) {}

// The terminal's settings come back in the key read itself and in the
// signal guard; nothing is left to restore here.
SystemConsole::~SystemConsole() = default;

// A terminal window stays open after the program ends.
void HoldOwnWindowForAKey() {}

void SystemConsole::Write(std::string_view text) {
  // Anything written through stdio so far goes out first, in order.
  std::fflush(stdout);
  if (form_ == ConsoleTextForm::Utf8) {
    WriteAll(STDOUT_FILENO, Big5ToUtf8(text));
  } else {
    // UTF-16 is for Windows consoles; a POSIX terminal gets the bytes as
    // they are.
    WriteAll(STDOUT_FILENO, text);
  }
}

int SystemConsole::ReadKey() {
  const KeyReadMode keyMode;
  for (;;) {
    unsigned char key = 0;
    const ssize_t got = read(STDIN_FILENO, &key, 1);
    if (got == 1) return key;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WaitUntilReady(STDIN_FILENO, POLLIN);
      continue;
    }
    return -1;
  }
}

}  // namespace zr90
