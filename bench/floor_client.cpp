// zr90-bench-floor: the floor of the benchmark. A minimal client that runs a
// whole upgrade session against zr90-sim with the tool's exchange pattern in
// the block loops (one write per command byte, one write per 256-byte block,
// one blocking read per device byte, in the tool's order) and nothing else
// in between: blocks are prepared before each loop, sums are not checked,
// every block is accepted. Outside the block loops it takes shortcuts (no
// pauses, bulk writes), since only the loops are compared with the tool.
//
// Usage: zr90-bench-floor --port PATH --release DIR
// Prints "phaseN <microseconds>" for each block loop as the client itself
// timed it, so the benchmark can check its wire-transcript boundaries.
#include <fcntl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/device_tables.h"

namespace {

namespace sim = zr90::sim;

// Every block loop writes this many bytes at a time and counts its blocks as size / kBlock, so a
// 4096-byte image gives 16 blocks.
constexpr size_t kBlock = 256;
constexpr uint32_t kImageSectionAddress = 0x12000;
// SPI sections 0 to 2 go to these addresses, and section 3 goes to kImageSectionAddress.
constexpr std::array<uint32_t, 3> kSmallSectionAddress{0x0, 0x1000, 0x2000};

// The four files that main reads from the release folder. configBlock is the data of SPI section 1
// and imageSection the data of section 3.
struct Release {
  std::vector<uint8_t> configBlock;
  std::vector<uint8_t> imageSection;
  std::vector<uint8_t> app;
  std::vector<uint8_t> bootLoader;
};

// Every I/O failure or unexpected answer ends the client here with status 1, so the benchmark sees
// a failed exit instead of a finished session.
[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "zr90-bench-floor: %s\n", why.c_str());
  std::exit(1);
}

// A monotonic clock, so a wall-clock change during a loop cannot bend its timing. 2 s plus 500000
// ns gives 2000500.
uint64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Die("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Owns the port descriptor; blocking, raw, 115200 8N1 like the tool's line.
class Port {
 public:
  // O_NOCTTY keeps the port from becoming the controlling terminal. A failing tcgetattr means the
  // path is not a terminal, a plain file for example.
  explicit Port(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (fd_ < 0) Die("cannot open " + path + ": " + std::strerror(errno));
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) Die("not a terminal: " + path);
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // VMIN 1 with VTIME 0 makes each read block until one byte comes, with no time-out, so a
    // device that falls silent leaves the client waiting.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    if (tcsetattr(fd_, TCSANOW, &tio) != 0) Die("cannot set the line");
  }
  ~Port() { close(fd_); }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // write may take only part of the bytes. The loop sends the rest, retries after a signal, and
  // dies on a zero or failed write.
  void Write(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
      const ssize_t put = write(fd_, bytes.data(), bytes.size());
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) Die(std::string("write: ") + std::strerror(errno));
      bytes = bytes.subspan(static_cast<size_t>(put));
    }
  }
  void Send(uint8_t byte) { Write(std::span<const uint8_t>(&byte, 1)); }

  uint8_t Read() {
    for (;;) {
      uint8_t byte = 0;
      // A return of 0 means end of file, a hang-up on the port. That, and any failure other than
      // EINTR, ends the client.
      const ssize_t got = read(fd_, &byte, 1);
      if (got == 1) return byte;
      if (got < 0 && errno == EINTR) continue;
      Die("the device went away");
    }
  }
  void Expect(uint8_t byte, const char* what) {
    const uint8_t got = Read();
    if (got != byte) Die(std::string("unexpected answer to ") + what);
  }

 private:
  int fd_;
};

// Most significant byte first, in one write: 0x12000 goes out as 00 01 20 00.
void SendWord(Port& port, uint32_t word) {
  const std::array<uint8_t, 4> bytes{static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                                     static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
  port.Write(bytes);
}

// Probe, echo check, identity, decision and authentication. Returns the
// protocol generation and fills the key the device derives for the run.
uint8_t OpenSession(Port& port, sim::DeviceKey& key) {
  port.Send(sim::kOk);
  for (uint8_t hello : sim::kHello) port.Expect(hello, "the probe");
  port.Send(sim::kOk);
  std::array<uint8_t, 4> echo{};
  for (uint8_t& byte : echo) byte = port.Read();
  port.Write(echo);
  port.Expect(sim::kOk, "the echo check");
  std::array<uint8_t, 14> identity{};
  for (uint8_t& byte : identity) byte = port.Read();
  // Identity bytes 10 to 13 hold the BootLoader version, each one XORed with kMaskBoot.
  const auto unmask = [&](size_t at) { return static_cast<uint8_t>(identity[at] ^ sim::kMaskBoot); };
  // Bytes 10 to 12 form the 24-bit major, high byte first, and byte 13 is the minor: unmasked 00
  // 01 02 03 gives major 0x102 and minor 3.
  const sim::Version bootLoader{static_cast<uint32_t>(unmask(10)) << 16 | static_cast<uint32_t>(unmask(11)) << 8 |
                                    unmask(12),
                                unmask(13)};
  port.Send(sim::kOk);  // yes, update
  // Each byte sent draws one answer byte, which is read only to keep in step.
  for (uint8_t opening : sim::kHello) {
    port.Send(opening);
    port.Read();
  }
  std::array<uint8_t, 16> challenge{};
  for (uint8_t& byte : challenge) {
    byte = port.Read();
    port.Send(byte);
  }
  port.Expect(sim::kOk, "the challenge");
  key = sim::DeriveKey(challenge);
  // The expected response goes out one byte at a time, each answer read and ignored. After that
  // the device must send kOk.
  for (uint8_t byte : key.expectedResponse) {
    port.Send(byte);
    port.Read();
  }
  port.Expect(sim::kOk, "the response");
  // The generation follows the BootLoader version read above. Generation 2 adds reads to the SPI
  // and BootLoader block loops.
  return sim::GenerationFor(bootLoader);
}

// The wire form of an App or BootLoader image for this run's key.
std::vector<uint8_t> Scramble(const std::vector<uint8_t>& image, const sim::DeviceKey& key) {
  // Each wire value is stored at the plain byte that Unscramble turns it into, so wireFor maps
  // plain bytes to wire bytes. The whole image is translated before any timer starts.
  std::array<uint8_t, 256> wireFor{};
  for (unsigned wire = 0; wire < 256; ++wire) {
    wireFor[sim::Unscramble(static_cast<uint8_t>(wire), key)] = static_cast<uint8_t>(wire);
  }
  std::vector<uint8_t> out(image.size());
  for (size_t i = 0; i < image.size(); ++i) out[i] = wireFor[image[i]];
  return out;
}

// Callers keep index below data.size() / kBlock, so the 256-byte subspan stays inside data.
std::span<const uint8_t> Block(const std::vector<uint8_t>& data, size_t index) {
  return std::span<const uint8_t>(data).subspan(index * kBlock, kBlock);
}

void Report(int phase, uint64_t startUs) {
  std::printf("phase%d %llu\n", phase, static_cast<unsigned long long>(NowUs() - startUs));
}

void RunSpiPhase(Port& port, uint8_t generation, const Release& release) {
  port.Send(sim::kPhaseSpi);
  port.Send(sim::kSpiErase);
  port.Expect(sim::kSpiErase, "the SPI erase");
  for (size_t index = 0; index < 4; ++index) {
    port.Send(sim::kSectionStart);
    port.Expect(sim::kSectionStart, "a section start");
    port.Send(sim::kOk);
    const std::vector<uint8_t> none;
    // Sections 0 and 2 have no data: their size word is 0 and their bulk write sends nothing.
    const std::vector<uint8_t>& data = index == 1 ? release.configBlock : index == 3 ? release.imageSection : none;
    SendWord(port, static_cast<uint32_t>(data.size()));
    SendWord(port, index == 3 ? kImageSectionAddress : kSmallSectionAddress[index]);
    port.Send(index == 3 ? 1 : 0);
    // The small sections go out in one bulk write with no answer per block, outside the timed
    // loop.
    if (index < 3) {
      port.Write(data);
      continue;
    }
    const size_t blocks = data.size() / kBlock;
    const uint64_t start = NowUs();
    for (size_t block = 0; block < blocks; ++block) {
      port.Write(Block(data, block));
      // Answer bytes are read but not checked. Generation 2 gives two before the OK and a
      // confirmation after it; other generations give one before the OK.
      port.Read();
      if (generation == 2) port.Read();
      port.Send(sim::kOk);
      if (generation == 2) port.Read();  // confirmation
    }
    Report(1, start);
  }
  // After the four sections, the end marker must be echoed back before kOk and kDone close the
  // phase.
  port.Send(sim::kSectionsEnd);
  port.Expect(sim::kSectionsEnd, "the sections end");
  port.Send(sim::kOk);
  port.Send(sim::kDone);
}

void RunAppPhase(Port& port, const Release& release, const sim::DeviceKey& key) {
  const std::vector<uint8_t> wire = Scramble(release.app, key);
  port.Send(sim::kPhaseApp);
  // The header code for the App's size goes out one byte per write, and each byte is answered by
  // one byte.
  for (uint8_t byte : sim::AppHeaderCode(static_cast<uint32_t>(release.app.size()))) {
    port.Send(byte);
    port.Read();
  }
  const size_t blocks = wire.size() / kBlock;
  const uint64_t start = NowUs();
  for (size_t block = 0; block < blocks; ++block) {
    port.Write(Block(wire, block));
    port.Read();
    port.Send(sim::kOk);
    // The status byte the device sends after each OK is read and sent straight back.
    port.Send(port.Read());  // the status, echoed
  }
  Report(2, start);
  port.Send(sim::kDone);
}

void RunBootPhase(Port& port, uint8_t generation, const Release& release, const sim::DeviceKey& key) {
  const std::vector<uint8_t> wire = Scramble(release.bootLoader, key);
  port.Send(sim::kPhaseBoot);
  port.Send(sim::kBootErase);
  port.Expect(sim::kBootErase, "the BootLoader erase");
  // Size and address words follow the echoed erase. The scrambled image has the same size as the
  // file.
  SendWord(port, static_cast<uint32_t>(wire.size()));
  SendWord(port, sim::kBootAddress);
  const size_t blocks = wire.size() / kBlock;
  const uint64_t start = NowUs();
  for (size_t block = 0; block < blocks; ++block) {
    port.Write(Block(wire, block));
    port.Read();
    if (generation == 2) port.Read();
    port.Send(sim::kOk);
    if (generation == 2) port.Read();  // confirmation
  }
  Report(3, start);
  // Only generation 2 asks for the BootLoader sum. Its four bytes are read and not compared.
  if (generation == 2) {
    port.Send(sim::kBootSum);
    for (int i = 0; i < 4; ++i) port.Read();
  }
  port.Send(sim::kDone);
}

}  // namespace

int main(int argc, char** argv) {
  std::string portPath;
  std::string releaseDir;
  // Options come in pairs. A last argument with no value is dropped by i + 1 < argc, so "--port P
  // --release" stops at the usage check.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--port") {
      portPath = argv[i + 1];
    } else if (option == "--release") {
      releaseDir = argv[i + 1];
    } else {
      Die("unknown option " + std::string(option));
    }
  }
  if (portPath.empty() || releaseDir.empty()) Die("usage: zr90-bench-floor --port PATH --release DIR");

  // All four files are read before the port opens, so a missing file ends the client before any
  // byte is sent.
  Release release{ReadFile(releaseDir + "/config_block.bin"), ReadFile(releaseDir + "/image_section.bin"),
                  ReadFile(releaseDir + "/app.bin"), ReadFile(releaseDir + "/bootloader.bin")};
  Port port(portPath);
  sim::DeviceKey key;
  // OpenSession must run first, because it yields the generation and key the phases use. The
  // phases then run SPI, App, BootLoader, each ending with kDone.
  const uint8_t generation = OpenSession(port, key);
  RunSpiPhase(port, generation, release);
  RunAppPhase(port, release, key);
  RunBootPhase(port, generation, release, key);
  std::fflush(stdout);
  return 0;
}
