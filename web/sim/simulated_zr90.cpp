// The simulated ZR90 inside the page: sim/'s device model alone (none of the
// tool's code), built into a module of its own, zr90-sim.js and .wasm. The
// page's simulated port (web/page/simulated_serial.js) hands it the bytes the
// tool writes with the time they were written, and takes its answers when
// their time on the line has come; the device paces both directions itself.
// One device per page, as one zr90-sim serves one session after another.
#include <emscripten.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/device_model.h"
#include "sim/fault_spec.h"

namespace {

// The page's port opens the line at the tool's rate; the device paces at it
// unless the options say otherwise (--baud 0: no pacing).
constexpr uint32_t kLineBaud = 115200;

std::unique_ptr<zr90::sim::Zr90Device> gDevice;
std::string gText;  // the last error or outcome handed to the page
// Bytes cross between the page and the device through this one buffer.
constexpr int kBufferBytes = 64 * 1024;
uint8_t gBuffer[kBufferBytes];

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  for (;;) {
    const size_t start = text.find_first_not_of(" \t\n");
    if (start == std::string_view::npos) return words;
    text.remove_prefix(start);
    const size_t end = text.find_first_of(" \t\n");
    words.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return words;
    text.remove_prefix(end);
  }
}

uint64_t Microseconds(double us) { return us <= 0 ? 0 : static_cast<uint64_t>(us); }

}  // namespace

/// Makes the device from zr90-sim's device options ("--bootloader 1.2 --fault
/// final-status=EE"). 1 on success; 0 with the reason in zr90_sim_text().
extern "C" EMSCRIPTEN_KEEPALIVE int zr90_sim_create(const char* options) {
  zr90::sim::DeviceConfig config;
  config.baud = kLineBaud;
  gText.clear();
  const std::vector<std::string_view> words = Words(options);
  if (!zr90::sim::ApplyDeviceOptions(words, config, gText)) return 0;
  gDevice = std::make_unique<zr90::sim::Zr90Device>(config);
  return 1;
}

extern "C" EMSCRIPTEN_KEEPALIVE const char* zr90_sim_text() { return gText.c_str(); }

/// Where the page puts the bytes it hands over and finds the answers.
extern "C" EMSCRIPTEN_KEEPALIVE uint8_t* zr90_sim_buffer() { return gBuffer; }
extern "C" EMSCRIPTEN_KEEPALIVE int zr90_sim_buffer_size() { return kBufferBytes; }

/// The first length bytes of the buffer, written by the tool at nowUs (the
/// device spaces them at the line's rate).
extern "C" EMSCRIPTEN_KEEPALIVE void zr90_sim_receive(int length, double nowUs) {
  const uint64_t now = Microseconds(nowUs);
  for (int i = 0; i < length && i < kBufferBytes && !gDevice->Vanished(); ++i) gDevice->Receive(gBuffer[i], now);
}

/// When the next answer byte reaches the PC, or -1 when none is queued.
extern "C" EMSCRIPTEN_KEEPALIVE double zr90_sim_next_output_us() {
  const std::optional<uint64_t> due = gDevice->NextOutputTime();
  return due ? static_cast<double>(*due) : -1.0;
}

/// Puts the answer bytes that have arrived by nowUs in the buffer; their count.
extern "C" EMSCRIPTEN_KEEPALIVE int zr90_sim_take_output(double nowUs) {
  const uint64_t now = Microseconds(nowUs);
  int count = 0;
  uint8_t byte = 0;
  while (count < kBufferBytes && gDevice->PopOutput(now, byte)) gBuffer[count++] = byte;
  return count;
}

/// 1 once the cable is pulled (the port is gone for good).
extern "C" EMSCRIPTEN_KEEPALIVE int zr90_sim_vanished() { return gDevice->Vanished() ? 1 : 0; }

/// What the device made of its last session, for the page to show beside
/// the tool's own texts: "session N outcome NAME failed-phase P generation G".
extern "C" EMSCRIPTEN_KEEPALIVE const char* zr90_sim_session() {
  const zr90::sim::SessionRecord& s = gDevice->Session();
  gText = "session " + std::to_string(s.number) + " outcome " + zr90::sim::OutcomeName(s.outcome) +
          " failed-phase " + std::to_string(s.failedPhase) + " generation " +
          std::to_string(int{gDevice->Generation()}) + " app " + std::to_string(s.app.size()) + " bootloader " +
          std::to_string(s.bootLoader.size());
  return gText.c_str();
}
