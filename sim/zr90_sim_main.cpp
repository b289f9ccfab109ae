// zr90-sim: the simulated ZR90 served on a pseudo-terminal in real time, so
// that the real tool (or a test) can talk to it through an ordinary serial
// port path. POSIX only.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/device_model.h"
#include "sim/fault_spec.h"

namespace {

using zr90::sim::DeviceConfig;
using zr90::sim::Zr90Device;

// Set only by OnStopSignal. The serve loop and Restart's wait poll it between steps.
volatile sig_atomic_t gStop = 0;

// Only sets the flag. The interrupted ppoll or nanosleep returns, and the loop ends in order so
// that the dump and link removal still happen.
void OnStopSignal(int) { gStop = 1; }

// --help prints this text, then the device option table, then the fault table, then kUsageTail, so
// the generated lists fall between the two fixed parts.
constexpr std::string_view kUsage =
    "usage: zr90-sim [options]\n"
    "\n"
    "Serves a simulated ZR90 on a new pseudo-terminal. The first line of standard\n"
    "output is the path of the terminal to open (point the tool at it with\n"
    "'zr90-upgrade --port PATH'). The simulator keeps that terminal open itself, so\n"
    "tools may open and close it as often as they like. Ends on SIGINT or SIGTERM\n"
    "(or as the options below say), writing the dump first.\n"
    "\n"
    "Device identity and behaviour:\n";

constexpr std::string_view kUsageTail =
    "\n"
    "Running:\n"
    "  --link PATH             also make PATH a symlink to the terminal (removed at exit)\n"
    "  --transcript FILE       write a timestamped hex trace of both directions\n"
    "  --dump DIR              on exit, write what the device received: section<i>.hdr\n"
    "                          and section<i>.bin, app.bin, bootloader.bin (both\n"
    "                          unscrambled) and summary.txt\n"
    "  --exit-when-done        exit 0 once a session has ended (final closing byte,\n"
    "                          a declined decision, a refusal or a failure) and the\n"
    "                          last answer has gone out\n"
    "  --gone-after N          close the terminal after N bytes came in (a pulled\n"
    "                          cable), then exit\n"
    "  --help                  this text\n";

// device goes to the Zr90Device; the other fields govern the server around it.
struct Options {
  DeviceConfig device;
  std::string linkPath;
  std::string transcriptPath;
  std::string dumpDir;
  bool exitWhenDone = false;
};

// A monotonic clock, so changes to the wall clock cannot shift the device's timeline. Serve passes
// every time as an offset from its own start.
uint64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Always returns false so that callers can write "return Fail(...)".
bool Fail(const std::string& message) {
  std::fprintf(stderr, "zr90-sim: %s\n", message.c_str());
  return false;
}

// Device options are tried first, through the shared table, which also covers --gone-after.
// Everything left is a running option that takes a value.
bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view opt = argv[i];
    if (opt == "--help") {
      std::fputs(kUsage.data(), stdout);
      std::fputs(zr90::sim::DeviceOptionHelp().c_str(), stdout);
      std::fputs(zr90::sim::FaultSpecHelp().c_str(), stdout);
      std::fputs(kUsageTail.data(), stdout);
      std::exit(0);
    }
    if (opt == "--exit-when-done") { o.exitWhenDone = true; continue; }
    if (const zr90::sim::DeviceOption* option = zr90::sim::FindDeviceOption(opt)) {
      std::vector<std::string_view> words{opt};
      // When a device option needing a value comes last, only its name is passed, and
      // ApplyDeviceOptions reports the missing value.
      if (!option->argument.empty() && i + 1 < argc) words.emplace_back(argv[++i]);
      std::string error;
      if (!zr90::sim::ApplyDeviceOptions(words, o.device, error)) return Fail(error);
      continue;
    }
    // An unknown word followed by another word consumes it as its value and is reported as a bad
    // option. An unknown word at the end is reported as missing a value.
    if (i + 1 >= argc) return Fail("missing value after " + std::string(opt));
    const std::string_view value = argv[++i];
    if (opt == "--link") {
      o.linkPath = value;
    } else if (opt == "--transcript") {
      o.transcriptPath = value;
    } else if (opt == "--dump") {
      o.dumpDir = value;
    } else {
      return Fail("bad option or value: " + std::string(opt) + " " + std::string(value));
    }
  }
  return true;
}

// Open or write errors are not checked. An empty vector gives an empty file.
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Bytes are space separated with no trailing space: {0xAB, 0x01} gives "AB 01", and an empty list
// gives "". Each "%02X " needs three characters plus the terminator, hence b[4].
std::string HexList(const std::vector<uint8_t>& bytes) {
  std::string text;
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02X ", v);
    text += b;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

// Failure to create the directory is ignored; the writes below then simply produce nothing. Only
// opened sections get files, while app.bin and bootloader.bin are always written, even when empty.
void Dump(const std::string& dir, const Zr90Device& device) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  const zr90::sim::SessionRecord& s = device.Session();
  for (size_t i = 0; i < 4; ++i) {
    if (!s.sections[i].opened) continue;
    WriteFile(fs::path(dir) / ("section" + std::to_string(i) + ".hdr"), s.sections[i].header);
    WriteFile(fs::path(dir) / ("section" + std::to_string(i) + ".bin"), s.sections[i].data);
  }
  WriteFile(fs::path(dir) / "app.bin", s.app);
  WriteFile(fs::path(dir) / "bootloader.bin", s.bootLoader);

  std::ofstream out(fs::path(dir) / "summary.txt");
  out << "session " << s.number << "\n";
  // The brace conversion to int makes the generation print as a number rather than as a character.
  out << "generation " << int{device.Generation()} << "\n";
  out << "outcome " << zr90::sim::OutcomeName(s.outcome) << "\n";
  out << "failed-phase " << s.failedPhase << "\n";
  out << "decision " << (s.decision ? HexList({*s.decision}) : std::string("none")) << "\n";
  out << "challenge " << HexList({s.challenge.begin(), s.challenge.end()}) << "\n";
  out << "response-accepted " << (s.responseAccepted ? "yes" : "no") << "\n";
  out << "framing";
  for (const zr90::sim::FramingByte& f : s.framing) {
    // Each framing byte becomes an item such as " marker1=F1", kind then phase then byte.
    const char* kind = f.kind == zr90::sim::FramingKind::Marker ? "marker"
                       : f.kind == zr90::sim::FramingKind::Skip ? "skip" : "closing";
    char item[40];
    std::snprintf(item, sizeof item, " %s%d=%02X", kind, f.phase, f.byte);
    out << item;
  }
  out << "\n";
  for (size_t i = 0; i < 4; ++i) {
    out << "section" << i << " " << (s.sections[i].opened ? HexList(s.sections[i].header) : "-")
        << " data " << s.sections[i].data.size() << "\n";
  }
  out << "sections-ended " << (s.sectionsEnded ? "yes" : "no") << "\n";
  out << "app-header " << HexList(s.appHeader) << "\n";
  out << "app-size " << (s.appSize ? std::to_string(*s.appSize) : "-") << " received " << s.app.size() << "\n";
  out << "boot-header " << HexList(s.bootHeader) << " received " << s.bootLoader.size() << "\n";
  out << "boot-sum-asked " << (s.bootSumAsked ? "yes" : "no") << "\n";
  // Phases 1 to 3 are reported; slot 0 of the counters is not.
  for (size_t p = 1; p < 4; ++p) {
    out << "phase" << p << " attempts " << s.counters[p].attempts << " accepted " << s.counters[p].accepted
        << " rejected " << s.counters[p].rejected << "\n";
  }
  out << "events\n";
  // Events are listed after the counters, one per line, indented by two spaces.
  for (const std::string& e : device.Events()) out << "  " << e << "\n";
}

// Each line reads seconds.microseconds since the start, then '<' for a byte the device sent or '>'
// for one it received, then the byte in hex, for example "1.000350 < AA". With no path, or if
// fopen fails, every call does nothing.
class Transcript {
 public:
  explicit Transcript(const std::string& path) {
    if (!path.empty()) file_ = std::fopen(path.c_str(), "w");
  }
  ~Transcript() {
    if (file_ != nullptr) std::fclose(file_);
  }
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;
  void Add(uint64_t atUs, char direction, uint8_t byte) {
    if (file_ == nullptr) return;
    std::fprintf(file_, "%llu.%06llu %c %02X\n", static_cast<unsigned long long>(atUs / 1'000'000),
                 static_cast<unsigned long long>(atUs % 1'000'000), direction, byte);
  }
  // Called before each wait, so the trace is current while the simulator is idle.
  void Flush() {
    if (file_ != nullptr) std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
};

/// Owns both sides of the terminal; the slave stays open so the master never
/// sees a hang-up between tool runs.
struct Terminal {
  int master = -1;
  int slave = -1;
  std::string slavePath;
  ~Terminal() { Close(); }
  // Can be called more than once: the descriptors are reset to -1, so the destructor after a
  // Restart closes nothing twice. slavePath is kept for RemoveLink.
  void Close() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
    slave = master = -1;
  }
};

// posix_openpt, grantpt and unlockpt must run in that order before the slave can be opened. On an
// early failure, the Terminal's destructor closes whatever was opened.
bool OpenTerminal(Terminal& t) {
  t.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (t.master < 0 || grantpt(t.master) != 0 || unlockpt(t.master) != 0) return Fail("no pseudo-terminal");
  const char* name = ptsname(t.master);
  if (name == nullptr) return Fail("ptsname failed");
  t.slavePath = name;
  termios tio{};
  if (tcgetattr(t.master, &tio) == 0) {
    // Raw mode passes every byte unchanged, with no echo and no line editing, which the binary
    // protocol needs.
    cfmakeraw(&tio);
    tcsetattr(t.master, TCSANOW, &tio);
  }
  // Holding the slave open keeps the terminal alive while no tool has it open.
  t.slave = open(name, O_RDWR | O_NOCTTY);
  if (t.slave < 0) return Fail("cannot open " + t.slavePath);
  const int flags = fcntl(t.master, F_GETFL);
  // A non-blocking master makes write return short or fail when the terminal's buffer is full,
  // rather than stall the loop. Unsent bytes wait in Serve.
  fcntl(t.master, F_SETFL, flags | O_NONBLOCK);
  return true;
}

// The device is unplugged as the simulator ends: its link goes, unless a
// later simulator has taken the name over. A link left behind would dangle,
// and the terminal's name may soon belong to another simulator.
void RemoveLink(const std::string& linkPath, const std::string& terminalPath) {
  if (linkPath.empty()) return;
  // readlink does not terminate the name, so the returned length bounds it. The link is removed
  // only while it still points at this terminal.
  char target[4096];
  const ssize_t length = readlink(linkPath.c_str(), target, sizeof target - 1);
  if (length < 0 || std::string(target, static_cast<size_t>(length)) != terminalPath) return;
  unlink(linkPath.c_str());
}

// A new terminal, linked where --link says, its path on standard output.
bool OpenLinkedTerminal(Terminal& term, const std::string& linkPath) {
  if (!OpenTerminal(term)) return false;
  if (!linkPath.empty()) {
    // symlink fails on an existing name, so any old link is removed first. A failure to remove it,
    // for example when there is none, is ignored.
    unlink(linkPath.c_str());
    if (symlink(term.slavePath.c_str(), linkPath.c_str()) != 0) {
      return Fail("cannot link " + linkPath + ": " + std::strerror(errno));
    }
  }
  // The path is the first line of standard output and is flushed at once, so that a script reading
  // it need not wait.
  std::printf("%s\n", term.slavePath.c_str());
  std::fflush(stdout);
  return true;
}

// The device restarts: its port goes away (the tool sees a hang-up, the
// link goes), and a new one comes when the device is back.
bool Restart(Terminal& term, const Options& o, const Zr90Device& device, uint64_t startUs) {
  // Closing first makes the tool see the port vanish. RemoveLink can still compare against
  // slavePath because Close keeps it.
  term.Close();
  RemoveLink(o.linkPath, term.slavePath);
  constexpr timespec kLook{0, 10'000'000};
  while (gStop == 0 && !device.PresentAt(NowUs() - startUs)) nanosleep(&kLook, nullptr);
  // A stop signal counts as success, so Serve's loop ends through gStop rather than with an error
  // status.
  return gStop != 0 || OpenLinkedTerminal(term, o.linkPath);
}

// Each pass hands due answers to the terminal, handles a vanished or restarting device, checks
// whether it may exit, then waits until the next answer or restart is due, or input arrives, and
// feeds what came in to the device.
int Serve(const Options& o) {
  Terminal term;
  if (!OpenLinkedTerminal(term, o.linkPath)) return 1;

  struct sigaction sa{};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // With SIGPIPE ignored, a failed write returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  Zr90Device device(o.device);
  Transcript transcript(o.transcriptPath);
  const uint64_t startUs = NowUs();
  std::vector<uint8_t> unsent;  // answers due but not yet taken by the terminal
  int status = 0;

  while (gStop == 0) {
    uint64_t now = NowUs() - startUs;
    uint8_t byte = 0;
    // PopOutput yields only the bytes due by now. They are logged when taken, even if the terminal
    // accepts them later.
    while (device.PopOutput(now, byte)) {
      unsent.push_back(byte);
      transcript.Add(now, '<', byte);
    }
    while (!unsent.empty()) {
      const ssize_t n = write(term.master, unsent.data(), unsent.size());
      // Zero or an error, such as a full terminal, leaves the rest in unsent for a later pass,
      // with POLLOUT requested.
      if (n <= 0) break;
      unsent.erase(unsent.begin(), unsent.begin() + n);
    }
    if (device.Vanished()) break;
    // Answers still pending belong to the port that is going away, so they are dropped.
    if (!device.PresentAt(now)) {
      unsent.clear();
      if (!Restart(term, o, device, startUs)) {
        status = 1;
        break;
      }
      continue;
    }
    const bool settled = device.SettledAt(now) && !device.NextRestartAfter(now);
    // Exits only once a session has ended, nothing is queued here or in the device, the device is
    // settled and no restart is pending. tcdrain lets the last answer go out before the terminal
    // closes.
    if (o.exitWhenDone && device.SessionsEnded() > 0 && unsent.empty() && !device.NextOutputTime() && settled) {
      tcdrain(term.master);
      break;
    }

    timespec wait{};
    timespec* waitPtr = nullptr;  // nothing due: sleep until the tool writes
    std::optional<uint64_t> due = device.NextOutputTime();
    // A pending restart that comes before the next answer shortens the wait, so the port goes away
    // on time.
    if (const auto restart = device.NextRestartAfter(now); restart && (!due || *restart < *due)) due = restart;
    if (!settled && !due) due = now + 10'000;  // busy: look again when it may be over
    if (due) {
      // A deadline already past becomes a zero wait, so ppoll returns at once.
      const uint64_t left = *due > now ? *due - now : 0;
      wait.tv_sec = static_cast<time_t>(left / 1'000'000);
      wait.tv_nsec = static_cast<long>(left % 1'000'000) * 1000;
      waitPtr = &wait;
    }
    // POLLOUT is asked for only while bytes are pending; otherwise a writable terminal would wake
    // the poll endlessly.
    pollfd pfd{term.master, static_cast<short>(POLLIN | (unsent.empty() ? 0 : POLLOUT)), 0};
    if (!unsent.empty() && waitPtr == nullptr) {
      wait = {0, 10'000'000};  // the terminal is full; look again soon
      waitPtr = &wait;
    }
    transcript.Flush();
    // A null timeout makes ppoll wait until the tool writes or a signal arrives.
    const int ready = ppoll(&pfd, 1, waitPtr, nullptr);
    if (ready < 0) {
      // A signal interrupts the wait, and the loop condition then sees gStop.
      if (errno == EINTR) continue;
      Fail(std::string("poll: ") + std::strerror(errno));
      status = 1;
      break;
    }
    // A deadline or room to write leads back to the top, where due output is popped and sent.
    if ((pfd.revents & POLLIN) == 0) continue;
    uint8_t buffer[4096];
    const ssize_t got = read(term.master, buffer, sizeof buffer);
    if (got <= 0) continue;
    // The time is taken again after the wait, so that received bytes carry their arrival time.
    // Every byte of one read shares it.
    now = NowUs() - startUs;
    // Once the device vanishes partway through a buffer, the remaining bytes are not delivered.
    for (ssize_t i = 0; i < got && !device.Vanished(); ++i) {
      transcript.Add(now, '>', buffer[i]);
      device.Receive(buffer[i], now);
    }
  }
  if (device.Vanished()) term.Close();  // the cable is pulled: the tool sees a hang-up
  transcript.Flush();
  // The dump runs on every way out of the loop, stop signals included.
  if (!o.dumpDir.empty()) Dump(o.dumpDir, device);
  RemoveLink(o.linkPath, term.slavePath);
  return status;
}

}  // namespace

// Returns 2 for bad options, otherwise Serve's 0 or 1.
int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "zr90-sim --help lists the options\n");
    return 2;
  }
  return Serve(options);
}
