// Small fakes for testing the byte primitives and the output on their own:
// a port whose incoming bytes are scheduled at virtual times and whose writes
// can fail or be cut short, wired into an UpgradeState with the console of
// the in-process tests.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/serial_port.h"
#include "base/upgrade_state.h"
#include "tests/rig/scripted_console.h"
#include "tests/rig/virtual_clock.h"

namespace zr90::testing {

class ScheduledPort final : public SerialPort {
 public:
  explicit ScheduledPort(sim::VirtualClock& clock) : clock_(clock) {}

  /// The byte becomes readable at virtual time atMs.
  void Arrive(uint64_t atMs, uint8_t byte) { incoming_.push_back({atMs * 1000, byte}); }

  bool ConfigureLine(uint32_t) override { return true; }
  bool SetTimeouts(const CommTimeouts&) override { return true; }
  ReadResult ReadOne(uint32_t maxWaitMs) override {
    ++reads;
    if (gone) return {};
    if (!incoming_.empty() && incoming_.front().atUs <= clock_.NowUs() + uint64_t{maxWaitMs} * 1000) {
      clock_.AdvanceTo(incoming_.front().atUs);
      const uint8_t byte = incoming_.front().byte;
      incoming_.pop_front();
      return {1, byte};
    }
    clock_.Advance(uint64_t{maxWaitMs} * 1000);
    return {};
  }
  WriteResult Write(std::span<const uint8_t> bytes) override {
    ++writeCalls;
    if (gone) return {false, 0};
    if (writeHook) {
      const WriteResult result = writeHook(bytes);
      written.insert(written.end(), bytes.begin(), bytes.begin() + static_cast<long>(result.written));
      return result;
    }
    written.insert(written.end(), bytes.begin(), bytes.end());
    return {true, bytes.size()};
  }
  void DiscardPending() override { incoming_.clear(); }
  size_t BytesWaiting() override {
    if (gone) return 0;
    size_t waiting = 0;
    for (const Timed& in : incoming_) waiting += in.atUs <= clock_.NowUs() ? 1 : 0;
    return waiting;
  }
  bool IsGone() const override { return gone; }
  uint32_t LastErrorCode() const override { return 0; }

  std::vector<uint8_t> written;
  std::function<WriteResult(std::span<const uint8_t>)> writeHook;
  bool gone = false;
  int reads = 0;
  int writeCalls = 0;

 private:
  struct Timed {
    uint64_t atUs;
    uint8_t byte;
  };
  sim::VirtualClock& clock_;
  std::deque<Timed> incoming_;
};

/// An UpgradeState on the fakes, in normal output mode with the limits armed.
struct LinkFixtureState {
  explicit LinkFixtureState(uint32_t startTickMs = 0) : clock(startTickMs) {
    auto owned = std::make_unique<ScheduledPort>(clock);
    port = owned.get();
    state.link.portHandle = std::move(owned);
    state.platform.clock = &clock;
    state.platform.console = &console;
    state.output.OutputMode = kOutputNormal;
    state.link.timeLimitArmed = true;
  }
  sim::VirtualClock clock;
  sim::ScriptedConsole console{&clock};
  ScheduledPort* port;
  UpgradeState state;
};

}  // namespace zr90::testing
