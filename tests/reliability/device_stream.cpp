// A port whose every read takes the next byte of a fixed stream.
#include "tests/reliability/device_stream.h"

#include <algorithm>
#include <memory>

#include "base/port_list.h"
#include "tests/rig/test_rig.h"

namespace zr90::reliability {
namespace {

// Each stream byte costs 50 µs of virtual time, so reading the stream moves the clock even where
// no pause is coded.
constexpr uint64_t kByteArrivalUs = 50;        // the stream's bytes come as soon as asked for
constexpr uint64_t kGoneReadUs = 1000;         // a gone port answers at once
// A read told to wait as configured gets this slice instead of an endless wait. A silent port
// therefore keeps the virtual clock moving, and the run's limits can fire.
constexpr uint32_t kEndlessReadSliceMs = 1000;  // the search set's read comes back empty after this
// 24 hours of virtual time, set as the clock's limit for the whole run.
constexpr uint64_t kRunTimeLimitUs = 24ull * 3600 * 1'000'000;
// A write budget of 64 MiB for the Activity watcher.
constexpr uint64_t kWriteBudgetBytes = 64ull << 20;
constexpr uint8_t kPauseEscape = 0xFE;
// Each unit of n in 0xFE n is 2 s: 0xFE 25 holds the next byte back 50 s, and 0xFE 35 holds it
// back 70 s.
constexpr uint64_t kPauseUnitUs = 2'000'000;

// Shared by reference by every StreamPort and by the opener. A port opened again reads on from the
// same next position, so a reopen continues the stream rather than restarting it.
struct Stream {
  std::span<const uint8_t> bytes;
  size_t next = 0;
  bool goneAtEnd = false;
  bool pauses = false;
  bool gone = false;
  uint64_t readyAtUs = 0;  // the next byte is held back until then
  // Every byte any port wrote, in order. It is handed back in StreamRun and never affects what is
  // read.
  std::vector<uint8_t> written;
};

class StreamPort final : public SerialPort {
 public:
  StreamPort(Stream& stream, sim::VirtualClock& clock) : stream_(stream), clock_(clock) {}
  bool ConfigureLine(uint32_t) override { return !stream_.gone; }
  bool SetTimeouts(const CommTimeouts&) override { return true; }

  // Order of checks: a gone port answers empty at once. Otherwise any pauses due at this position
  // are taken first, so readyAtUs is current. A held byte is waited for at most the read's own
  // wait, and an empty result comes back if it is still not ready. At the end of the stream the
  // port either goes away or stays silent for the whole wait.
  ReadResult ReadOne(uint32_t maxWaitMs) override {
    if (stream_.gone) {
      clock_.Advance(kGoneReadUs);
      return {};
    }
    TakePauses();
    if (stream_.next < stream_.bytes.size()) {
      const uint64_t now = clock_.NowUs();
      if (now < stream_.readyAtUs) {
        // A zero wait still costs 1 ms. Without that, a polling loop would never move the clock to
        // readyAtUs.
        const uint32_t waitMs = maxWaitMs == kWaitAsConfigured ? kEndlessReadSliceMs : std::max(maxWaitMs, 1u);
        // The clock stops exactly at readyAtUs when that falls within the wait, so the byte is
        // then read at once.
        clock_.Advance(std::min(uint64_t{waitMs} * 1000, stream_.readyAtUs - now));
        if (clock_.NowUs() < stream_.readyAtUs) return {};
      }
      clock_.Advance(kByteArrivalUs);
      const uint8_t byte = stream_.bytes[stream_.next++];
      if (stream_.pauses && byte == kPauseEscape) ++stream_.next;  // 0xFE 0x00: the byte itself
      return {1, byte};
    }
    // Only the first read past the end marks the port gone. From then on writes fail and
    // StreamOpener refuses to open it.
    if (stream_.goneAtEnd) {
      stream_.gone = true;
      clock_.Advance(kGoneReadUs);
      return {};
    }
    const uint32_t waitMs = maxWaitMs == kWaitAsConfigured ? kEndlessReadSliceMs : std::max(maxWaitMs, 1u);
    clock_.Advance(uint64_t{waitMs} * 1000);
    return {};
  }

  WriteResult Write(std::span<const uint8_t> bytes) override {
    if (stream_.gone) {
      clock_.Advance(kGoneReadUs);
      return {false, 0};
    }
    stream_.written.insert(stream_.written.end(), bytes.begin(), bytes.end());
    return {true, bytes.size()};
  }

  // The stream is what the device says from now on, read as the tool asks
  // for it: nothing is pending, and it never runs ahead of the reads.
  void DiscardPending() override {}
  size_t BytesWaiting() override { return 0; }
  bool IsGone() const override { return stream_.gone; }
  uint32_t LastErrorCode() const override { return stream_.gone ? 21 : 0; }

 private:
  // Consumes every consecutive 0xFE n pair with n > 0 at the read position. The delays stack from
  // the later of now and the current hold. A 0xFE as the very last byte is not a pause and is read
  // as data.
  void TakePauses() {
    if (!stream_.pauses) return;
    const std::span<const uint8_t> bytes = stream_.bytes;
    while (stream_.next + 1 < bytes.size() && bytes[stream_.next] == kPauseEscape && bytes[stream_.next + 1] != 0) {
      // Example: at 10 s with no hold pending, 0xFE 25 sets readyAtUs to 60 s. A following 0xFE 5
      // would raise it to 70 s.
      stream_.readyAtUs = std::max(stream_.readyAtUs, clock_.NowUs()) + bytes[stream_.next + 1] * kPauseUnitUs;
      stream_.next += 2;
    }
  }

  Stream& stream_;
  sim::VirtualClock& clock_;
};

// The device's port, and optionally a silent one tried before it.
class StreamOpener final : public SerialOpener {
 public:
  StreamOpener(Stream& stream, sim::VirtualClock& clock) : stream_(stream), clock_(clock) {}
  // "COM4" opens a port on a link with no device behind it, so with the second port listed the
  // search meets a port that never answers. Any other path opens the stream, unless it is gone,
  // which reports NotFound with code 2.
  OpenResult Open(const std::string& path) override {
    if (path == "COM4") return {std::make_unique<sim::SimPort>(silent_), OpenError::None, 0};
    if (stream_.gone) return {nullptr, OpenError::NotFound, 2};
    return {std::make_unique<StreamPort>(stream_, clock_), OpenError::None, 0};
  }

 private:
  Stream& stream_;
  sim::VirtualClock& clock_;
  // clock_ is declared before silent_, so it is already bound when this initializer runs.
  std::shared_ptr<sim::SimLink> silent_ = std::make_shared<sim::SimLink>(clock_, nullptr);
};

class StreamPorts final : public PortLister {
 public:
  explicit StreamPorts(bool second) : second_(second) {}
  std::vector<ListedPort> ListPorts() override {
    // The search goes from the last entry to the first.
    if (second_) return {{"COM3", "COM3"}, {"COM4", "COM4"}};
    return {{"COM3", "COM3"}};
  }

 private:
  bool second_;
};

}  // namespace

// The key picks the low two bits, matching the kKeys table in RunDeviceStream: 'n' is 1, 'E' is 2,
// 'x' is 3. 'y' and any other character give 0.
uint8_t StreamOptions(char key, bool goneAtEnd) {
  uint8_t options = goneAtEnd ? kStreamGoneAtEnd : 0;
  if (key == 'n') options |= 1;
  if (key == 'E') options |= 2;
  if (key == 'x') options |= 3;
  return options;
}

// Empty input gives options 0 and an empty stream: the keys "yq" and silence from the start. The
// rig is built without its own device port, so every open goes through StreamOpener and the listed
// ports.
StreamRun RunDeviceStream(std::span<const uint8_t> input) {
  const uint8_t options = input.empty() ? 0 : input[0];
  Stream stream;
  stream.bytes = input.empty() ? input : input.subspan(1);
  stream.goneAtEnd = (options & kStreamGoneAtEnd) != 0;
  stream.pauses = (options & kStreamPauses) != 0;

  sim::TestRigOptions rigOptions;
  rigOptions.devicePort = false;
  rigOptions.images.languageByte = (options & kStreamChinese) != 0 ? 2 : 0;
  sim::TestRig rig(rigOptions);
  Activity activity(rig.clock, kWriteBudgetBytes);
  sim::ScriptedConsole& console = rig.console;
  // Every console read or write counts as activity for the quiet-time measure.
  console.OnEachUse([&] { activity.Note(); });
  // Lets Activity excuse a read without a limit where the tool's state, its console output and the
  // last write size show the tool waits without limit by design.
  activity.SetLimitlessRead(
      [&] { return ReadsWithoutLimitByDesign(rig.state, console.Chunks(), activity.LastWriteSize()); });
  // Indexed by the key bits of the options byte. Each sequence ends in 'q'.
  static constexpr const char* kKeys[] = {"yq", "nq", "Eq", "xyq"};
  console.QueueKeys(kKeys[options & kStreamKeyMask]);
  StreamOpener streamOpener(stream, rig.clock);
  // Wrapped so that every open is noted by Activity.
  WatchedOpener opener(streamOpener, activity);
  StreamPorts ports((options & kStreamSecondPort) != 0);
  rig.state.platform.opener = &opener;
  rig.state.platform.ports = &ports;
  rig.clock.SetTimeLimitUs(kRunTimeLimitUs);

  RunFacts facts;
  facts.chunks = &console.Chunks();
  RunAndRecordExit(rig.state, facts);
  if (facts.exit != Exit::QuietTooLong && facts.exit != Exit::WroteTooMuch) activity.Close();
  facts.log = rig.LogText();
  facts.longestQuietUs = activity.LongestQuietUs();
  facts.lastActivityUs = activity.LastUs();
  facts.endUs = rig.clock.NowUs();
  facts.lastWriteSize = activity.LastWriteSize();
  facts.devicePresent = !stream.gone;
  facts.generation = rig.state.device.ProtocolGeneration;
  facts.timeLimitArmed = rig.state.link.timeLimitArmed;
  facts.updateDecision = rig.state.decision.updateDecision;
  // Quiet allowed for the device's update wait: BootLoader transfer size / 466 + 5 s, plus 2 ms. A
  // 46,600-byte BootLoader allows 105.002 s, and never less than kLongestGuardedQuietUs.
  const double updateWaitSeconds = static_cast<double>(rig.Images().bootLoader.transferSize) / 466.0 + 5.0;
  facts.allowedQuietUs = std::max(kLongestGuardedQuietUs, static_cast<uint64_t>(updateWaitSeconds * 1e6) + 2000);

  StreamRun run;
  run.judgement = Judge(facts);
  run.console = console.Output();
  run.written = std::move(stream.written);
  run.virtualUs = rig.clock.NowUs();
  // The port refers to stream and the clock by reference. It is released here while both still
  // exist on this stack.
  rig.state.link.portHandle.reset();
  return run;
}

}  // namespace zr90::reliability
