// Shared by the transfer-phase tests: a whole in-process run with a bound on
// virtual time and on port calls (so a tool that spins or waits for ever
// fails instead of hanging), the bytes each side put on the line, and the
// expected wire form of the phases worked out from the device's side.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/report_file.h"
#include "upgrade/run_record.h"
#include "upgrade/settings.h"
#include "sim/device_tables.h"
#include "tests/rig/run_fixture.h"

namespace zr90::testing {

/// Thrown when the tool has made more port calls than a run could need.
struct PortCallsExhausted : std::runtime_error {
  PortCallsExhausted() : std::runtime_error("port call budget used up") {}
};

/// Counts every call the tool makes on its port (IsGone included) and stops
/// the run once the budget is used up.
class CountingPort final : public SerialPort {
 public:
  CountingPort(std::unique_ptr<SerialPort> port, uint64_t& calls, uint64_t budget,
               std::optional<uint64_t>& goneAtCall)
      : port_(std::move(port)), calls_(calls), budget_(budget), goneAtCall_(goneAtCall) {}
  bool ConfigureLine(uint32_t baudRate) override {
    Count();
    return port_->ConfigureLine(baudRate);
  }
  bool SetTimeouts(const CommTimeouts& timeouts) override {
    Count();
    return port_->SetTimeouts(timeouts);
  }
  ReadResult ReadOne(uint32_t maxWaitMs) override {
    Count();
    return port_->ReadOne(maxWaitMs);
  }
  WriteResult Write(std::span<const uint8_t> bytes) override {
    Count();
    return port_->Write(bytes);
  }
  void DiscardPending() override {
    Count();
    port_->DiscardPending();
  }
  size_t BytesWaiting() override {
    Count();
    return port_->BytesWaiting();
  }
  bool IsGone() const override {
    Count();
    const bool gone = port_->IsGone();
    if (gone && !goneAtCall_) goneAtCall_ = calls_;
    return gone;
  }
  uint32_t LastErrorCode() const override { return port_->LastErrorCode(); }
  uint32_t ErrorCodeNow() const override { return port_->ErrorCodeNow(); }

 private:
  void Count() const {
    if (++calls_ > budget_) throw PortCallsExhausted();
  }
  std::unique_ptr<SerialPort> port_;
  uint64_t& calls_;
  uint64_t budget_;
  std::optional<uint64_t>& goneAtCall_;
};

class CountingOpener final : public SerialOpener {
 public:
  explicit CountingOpener(SerialOpener& inner) : inner_(inner) {}
  OpenResult Open(const std::string& path) override {
    OpenResult opened = inner_.Open(path);
    if (opened.port) opened.port = std::make_unique<CountingPort>(std::move(opened.port), calls, budget, goneAtCall);
    return opened;
  }
  /// Port calls made after a port was first seen gone, if one was.
  std::optional<uint64_t> CallsAfterGone() const {
    if (!goneAtCall) return std::nullopt;
    return calls - *goneAtCall;
  }
  std::string GroupToJoin(const std::string& path) override { return inner_.GroupToJoin(path); }

  uint64_t calls = 0;
  uint64_t budget = 2'000'000;
  std::optional<uint64_t> goneAtCall;  // calls when a port was first seen gone

 private:
  SerialOpener& inner_;
};

/// A fixed challenge, so that the handshake is the same bytes
/// in every run and no challenge byte looks like a phase marker.
inline constexpr std::array<uint8_t, 16> kFixedChallenge{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                                         0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

/// The key the device derives from kFixedChallenge, the one every block is
/// scrambled with in a run of BothNeeded.
inline const sim::DeviceKey& FixedKey() {
  static const sim::DeviceKey key = sim::DeriveKey(kFixedChallenge);
  return key;
}

/// Tool bytes before the first phase byte: probe, identity hello, four echo
/// bytes, the decision, three opening bytes, sixteen challenge echoes and ten
/// response bytes.
inline constexpr size_t kHandshakeToolBytes = 1 + 1 + 4 + 1 + 3 + 16 + 10;

/// Device versions that need both updates, per generation.
inline sim::TestRigOptions BothNeeded(int generation) {
  sim::TestRigOptions options =
      DeviceWith({3, 3}, {1, static_cast<uint8_t>(generation == 1 ? 2 : 3)});
  options.device.challenge = kFixedChallenge;
  return options;
}

struct PhaseOutcome : RunOutcome {
  bool timeExhausted = false;
  bool portCallsExhausted = false;
};

/// One rig, its port calls counted, its virtual time bounded.
class Harness {
 public:
  explicit Harness(const sim::TestRigOptions& options, uint64_t virtualLimitUs = 3'600'000'000ull)
      : rig(options), opener(rig.opener) {
    rig.state.platform.opener = &opener;
    rig.clock.SetTimeLimitUs(virtualLimitUs);
  }

  PhaseOutcome Run(std::string_view keys = "y") {
    rig.console.QueueKeys(keys);
    PhaseOutcome outcome;
    try {
      outcome.exitCode = RunUpgrade(rig.state);
    } catch (const sim::EndlessWait&) {
      outcome.endlessWait = true;
    } catch (const sim::VirtualTimeExhausted&) {
      outcome.timeExhausted = true;
    } catch (const PortCallsExhausted&) {
      outcome.portCallsExhausted = true;
    }
    outcome.console = rig.console.Output();
    outcome.log = rig.LogText();
    return outcome;
  }

  std::vector<uint8_t> ToolBytes() const { return rig.deviceLink->BytesSent(sim::LinkDirection::ToDevice); }
  /// Device bytes the tool actually read, in order.
  std::vector<uint8_t> DeviceBytes() const { return rig.deviceLink->BytesSent(sim::LinkDirection::ToTool); }
  /// Tool bytes from the first phase byte on.
  std::vector<uint8_t> PhaseToolBytes() const {
    const std::vector<uint8_t> all = ToolBytes();
    if (all.size() < kHandshakeToolBytes) return {};
    return {all.begin() + static_cast<std::ptrdiff_t>(kHandshakeToolBytes), all.end()};
  }
  /// Index among the device's bytes of the k-th (0-based) byte the tool read
  /// after it sent its n-th byte (0-based); the run must have been fault-free
  /// up to there, so that what the tool read is what the device sent.
  size_t DeviceByteIndexAfterToolByte(size_t toolIndex, size_t k = 0) const {
    size_t toolSeen = 0;
    size_t deviceSeen = 0;
    size_t after = 0;
    bool counting = false;
    for (const sim::TranscriptEntry& e : rig.deviceLink->Transcript()) {
      if (e.direction == sim::LinkDirection::ToDevice) {
        if (toolSeen++ == toolIndex) counting = true;
        continue;
      }
      if (counting && after++ == k) return deviceSeen;
      ++deviceSeen;
    }
    ADD_FAILURE() << "no device byte " << k << " after tool byte " << toolIndex;
    return 0;
  }
  /// The device bytes the tool read after it sent its n-th byte (0-based).
  std::vector<uint8_t> DeviceBytesReadAfterToolByte(size_t toolIndex) const {
    std::vector<uint8_t> read;
    size_t toolSeen = 0;
    bool counting = false;
    for (const sim::TranscriptEntry& e : rig.deviceLink->Transcript()) {
      if (e.direction == sim::LinkDirection::ToDevice) {
        if (toolSeen++ == toolIndex) counting = true;
      } else if (counting) {
        read.push_back(e.byte);
      }
    }
    return read;
  }
  /// Virtual time at which the tool sent its n-th byte.
  uint64_t ToolByteTimeUs(size_t toolIndex) const {
    size_t seen = 0;
    for (const sim::TranscriptEntry& e : rig.deviceLink->Transcript()) {
      if (e.direction == sim::LinkDirection::ToDevice && seen++ == toolIndex) return e.atUs;
    }
    ADD_FAILURE() << "no tool byte " << toolIndex;
    return 0;
  }
  size_t ToolByteCount() const { return ToolBytes().size(); }

  sim::TestRig rig;
  CountingOpener opener;
};

/// The record --report keeps, as the one line a run appends.
class RecordLine final : public ReportFile {
 public:
  bool Append(std::string_view line) override {
    text = line;
    return true;
  }
  void KeepPending(const PendingRecord&) override {}
  std::string text;
};

/// How a run with its record kept ended.
struct Ended {
  bool endlessWait = false;
  bool exited = false;  // a batch run's exit where the default run waits
  int status = -1;
  std::string log;
  std::string record;
};

/// The whole run, answering the question with Y, its record kept.
inline Ended RunRecorded(Harness& h, bool batch) {
  RecordLine file;
  RunRecorder recorder(file, "bench-1", h.rig.state);
  h.rig.state.options.hooks.Add(recorder);
  h.rig.state.options.batchRun = batch;
  h.rig.console.QueueKeys("y");
  Ended ended;
  try {
    ended.status = RunUpgrade(h.rig.state);
  } catch (const sim::EndlessWait&) {
    ended.endlessWait = true;
  } catch (const sim::ProcessEnded& exit) {
    ended.exited = true;
    ended.status = exit.exitStatus;
  }
  h.rig.state.options.hooks = RunHooks{};
  ended.log = h.rig.LogText();
  ended.record = file.text;
  return ended;
}

/// Tool bytes of a Phase-1 without rejections, from PHASE_SPI to the
/// driver's BYTE_DONE (section 0 as stored).
inline size_t SpiPhaseToolBytes(const ImageSet& images) {
  const size_t blocks = static_cast<size_t>(images.sections[3].length) / 256;
  return 2 + 4 * 11 + static_cast<size_t>(images.sections[0].length) +
         static_cast<size_t>(images.sections[1].length) + blocks * 257 + 3;
}

/// Tool bytes of a Phase-2 without rejections, from PHASE_APP to the
/// driver's BYTE_DONE.
inline size_t AppPhaseToolBytes(const ImageSet& images) {
  return 1 + 5 + static_cast<size_t>(images.app.transferSize) / 256 * 258 + 1;
}

/// Finds the engineering access code by asking the tool's own reader with
/// every two-digit value, and writes the settings file beside a program
/// placed in dir. Returns false when no value switches engineering mode on.
inline bool SwitchEngineeringModeOn(sim::TestRig& rig) {
  rig.program.SetPath((rig.WorkDir() / "zr90-upgrade").generic_string());  // "/" on every system
  const std::string settings = SettingsPath(rig.state);
  for (int code = 0; code < 100; ++code) {
    {
      std::ofstream out(settings, std::ios::trunc);
      out << "[Vantorel]\nFactory2=" << code << "\n";
    }
    if (ReadEngineeringMode(rig.state)) return true;
  }
  return false;
}

/// The device's own view of the scrambling: the wire byte for an image byte.
inline uint8_t Scramble(uint8_t imageByte, const sim::DeviceKey& key) {
  const uint8_t x = static_cast<uint8_t>(imageByte ^ key.blockKey);
  return static_cast<uint8_t>(sim::kNibbleTable[x >> 4] << 4 | sim::kNibbleTable[x & 0x0F]);
}

/// The image byte that goes on the wire as wire (inverse of Scramble).
inline uint8_t ImageByteFor(uint8_t wire, const sim::DeviceKey& key) {
  for (int b = 0; b < 256; ++b) {
    if (Scramble(static_cast<uint8_t>(b), key) == wire) return static_cast<uint8_t>(b);
  }
  return 0;
}

inline std::vector<uint8_t> Block(std::span<const uint8_t> data, size_t index) {
  const auto block = data.subspan(index * 256, 256);
  return {block.begin(), block.end()};
}

inline std::vector<uint8_t> WireBlock(std::span<const uint8_t> data, size_t index, const sim::DeviceKey& key) {
  std::vector<uint8_t> block = Block(data, index);
  for (uint8_t& b : block) b = Scramble(b, key);
  return block;
}

inline uint32_t Sum(const std::vector<uint8_t>& bytes) {
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return sum;
}

inline void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

inline void AppendWord(std::vector<uint8_t>& to, uint32_t word) {
  for (int shift = 24; shift >= 0; shift -= 8) to.push_back(static_cast<uint8_t>(word >> shift));
}

/// A message line with one or two numbers, as the tool would format it.
inline std::string Format(const char* format, uint32_t a, uint32_t b = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

/// Appends block number index as the tool sends it: rejections[index]
/// rejected attempts, each followed by BYTE_FAIL (none where rejections stops
/// short), then the attempt that has no verdict yet.
inline void AppendAttempts(std::vector<uint8_t>& to, const std::vector<uint8_t>& block,
                           const std::vector<int>& rejections, size_t index) {
  const int rejected = index < rejections.size() ? rejections[index] : 0;
  for (int r = 0; r < rejected; ++r) {
    Append(to, block);
    to.push_back(BYTE_FAIL);
  }
  Append(to, block);
}

/// The bytes from index start on (none when start lies past the end).
inline std::vector<uint8_t> From(const std::vector<uint8_t>& bytes, size_t start) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(std::min(start, bytes.size())), bytes.end()};
}

/// Appends the device's answer to a block with this sum: its low byte in
/// generation 1; both bytes and the confirmation in generation 2.
inline void AppendBlockSumAnswer(std::vector<uint8_t>& to, uint32_t sum, int generation) {
  if (generation == 2) {
    to.insert(to.end(), {static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum), BYTE_OK});
  } else {
    to.push_back(static_cast<uint8_t>(sum));
  }
}

inline bool StartsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

/// How often text occurs in haystack.
inline size_t Count(const std::string& haystack, const std::string& text) {
  size_t count = 0;
  for (size_t at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + 1)) ++count;
  return count;
}

/// The English phase error line.
inline std::string PhaseErrorLine(int phase) {
  return " Updata Error !! Please reboot ZR90 and Upgrade software,Updata" + std::to_string(phase) + " Error\n";
}

/// The driver's ending after a failed phase: BYTE_FAIL as the last tool byte
/// (when the device is still there to take it), the phase's error line last
/// in the log, the endless wait, and no byte of a later phase.
inline void ExpectPhaseFailure(const Harness& h, const PhaseOutcome& run, int phase, bool deviceThere = true) {
  EXPECT_TRUE(run.endlessWait) << run.log;
  EXPECT_FALSE(run.timeExhausted);
  EXPECT_FALSE(run.portCallsExhausted);
  EXPECT_TRUE(run.log.ends_with(PhaseErrorLine(phase))) << run.log;
  EXPECT_EQ(Count(run.log, "Error !!"), 1u) << run.log;
  if (!deviceThere) return;
  const std::vector<uint8_t> tool = h.ToolBytes();
  ASSERT_FALSE(tool.empty());
  EXPECT_EQ(tool.back(), BYTE_FAIL);
  const sim::SessionRecord& session = h.rig.device.Session();
  EXPECT_EQ(session.outcome, sim::SessionOutcome::PhaseFailed);
  EXPECT_EQ(session.failedPhase, phase);
  ASSERT_FALSE(session.framing.empty());
  EXPECT_EQ(session.framing.back().kind, sim::FramingKind::Closing);
  EXPECT_EQ(session.framing.back().byte, BYTE_FAIL);
  EXPECT_EQ(session.framing.back().phase, phase);
}

}  // namespace zr90::testing
