// The simulated ZR90's state machine. Each state expects a known byte or a
// known count of data bytes; the device answers as soon as it has what it
// needs. Where the tool is known to give up without a byte of its own (the
// device withheld or spoiled an answer), the device expects the driver's
// closing byte next, so that the session ends in a recorded state.
#include "sim/device_model.h"

#include <algorithm>
#include <cstdio>

namespace zr90::sim {

namespace {

// An 8N1 line carries 10 bits a byte (start, eight data, stop); the byte time
// is rounded up to whole microseconds.
constexpr uint64_t kBitsPerByte = 10;

// Rounds up so a byte never takes less than its true time. At 115200 baud, (10,000,000 + 115,199)
// / 115,200 gives 87 µs. At 9600 it gives 1042 µs. A baud of 0 gives 0, so the division is never
// by zero and bytes then take no line time.
uint64_t ByteTimeUs(uint32_t baud) { return baud == 0 ? 0 : (kBitsPerByte * 1'000'000 + baud - 1) / baud; }

// Log keeps this many lines, then adds one "event log full" line, then drops the rest.
constexpr size_t kMaxEvents = 20000;
// Append and InSpiBytes stop storing past this size, but the byte and block counts still run down,
// so the state machine moves on as usual.
constexpr size_t kMaxStoredBytes = size_t{64} << 20;  // a fuzzer may announce 2 GiB
// Indexed by phase_, which is 1 to 3 while a marker is awaited. Slot 0 is only filler, so phase 1
// reads index 1.
constexpr std::array<uint8_t, 4> kMarkers{0, kPhaseSpi, kPhaseApp, kPhaseBoot};
constexpr std::array<uint8_t, 4> kSkips{0, kSkipSpi, kSkipApp, kSkipBoot};

// Gives at least two uppercase hex digits and more for larger values: 0x0A gives "0A" and 0x1234
// gives "1234". The 16-char buffer fits any 32-bit value.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

// Reads four bytes, most significant first. The caller must have at + 3 inside bytes; the 9-byte
// SPI header and 8-byte boot header are only read once complete. For example, 00 00 10 00 gives
// 4096.
uint32_t BigEndian32(const std::vector<uint8_t>& bytes, size_t at) {
  return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
         (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

// All or nothing: a block that would push the total past kMaxStoredBytes is dropped whole, not cut
// to fit.
void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& from) {
  if (to.size() + from.size() <= kMaxStoredBytes) to.insert(to.end(), from.begin(), from.end());
}

// Advances state by a fixed odd step and mixes the result, so the same seed always yields the same
// stream of challenges.
uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

// A value outside the listed enumerators falls through to "?".
const char* OutcomeName(SessionOutcome outcome) {
  switch (outcome) {
    case SessionOutcome::None: return "none";
    case SessionOutcome::EchoRefused: return "echo-refused";
    case SessionOutcome::DecisionNo: return "decision-no";
    case SessionOutcome::DecisionE: return "decision-E";
    case SessionOutcome::AuthFailed: return "auth-failed";
    case SessionOutcome::PhaseFailed: return "phase-failed";
    case SessionOutcome::Completed: return "completed";
    case SessionOutcome::Aborted: return "aborted";
  }
  return "?";
}

const char* Zr90Device::StateName(State state) {
  switch (state) {
    case State::Idle: return "idle";
    case State::AwaitEchoStart: return "await-echo-start";
    case State::EchoCheck: return "echo-check";
    case State::AwaitDecision: return "await-decision";
    case State::AuthOpening: return "auth-opening";
    case State::AuthChallengeEcho: return "auth-challenge-echo";
    case State::AuthResponse: return "auth-response";
    case State::AwaitMarker: return "await-marker";
    case State::AwaitClosing: return "await-closing";
    case State::SpiAwaitErase: return "spi-await-erase";
    case State::SpiAwaitSectionStart: return "spi-await-section-start";
    case State::SpiAwaitSectionOk: return "spi-await-section-ok";
    case State::SpiHeader: return "spi-header";
    case State::SpiBytes: return "spi-bytes";
    case State::SpiBlock: return "spi-block";
    case State::SpiVerdict: return "spi-verdict";
    case State::SpiAwaitEndOk: return "spi-await-end-ok";
    case State::AppHeader: return "app-header";
    case State::AppBlock: return "app-block";
    case State::AppVerdict: return "app-verdict";
    case State::AppStatusEcho: return "app-status-echo";
    case State::BootAwaitErase: return "boot-await-erase";
    case State::BootHeader: return "boot-header";
    case State::BootBlock: return "boot-block";
    case State::BootVerdict: return "boot-verdict";
    case State::BootAwaitSumOrClosing: return "boot-await-sum-or-closing";
  }
  return "?";
}

// Both the installed and the reported versions start from the configured ones. The generation
// follows the configured BootLoader until StartSession reads it again from reported_.
Zr90Device::Zr90Device(DeviceConfig config)
    : config_(std::move(config)),
      generation_(GenerationFor(config_.bootLoader)),
      rng_(config_.seed),
      installed_{config_.software, config_.bootLoader},
      reported_(installed_) {
  // Reserved once so filling a block does not reallocate.
  block_.reserve(kBlockSize);
}

// Each restart is a half-open window [from, until). A device that vanished stays absent for good.
bool Zr90Device::PresentAt(uint64_t nowUs) const {
  if (vanished_) return false;
  for (const auto& [fromUs, untilUs] : restarts_) {
    if (fromUs <= nowUs && nowUs < untilUs) return false;
  }
  return true;
}

// Counts the windows that have begun by nowUs, including one still in progress.
uint32_t Zr90Device::RestartsBy(uint64_t nowUs) const {
  uint32_t begun = 0;
  for (const auto& absence : restarts_) begun += absence.first <= nowUs ? 1 : 0;
  return begun;
}

// Returns the first window in the order they were added whose start lies after nowUs.
std::optional<uint64_t> Zr90Device::NextRestartAfter(uint64_t nowUs) const {
  for (const auto& absence : restarts_) {
    if (absence.first > nowUs) return absence.first;
  }
  return std::nullopt;
}

// A byte that arrives while the device is absent or busy is dropped before any timing or count
// changes. A vanished device ignores everything.
void Zr90Device::Receive(uint8_t byte, uint64_t nowUs) {
  if (vanished_) return;
  if (!PresentAt(nowUs) || nowUs < busyUntilUs_) {
    Log("restarting or busy: " + Hex(byte) + " lost");
    return;
  }
  const uint64_t byteUs = ByteTimeUs(config_.baud);
  // Bytes that arrive back to back queue at line rate. At 115200 baud, two bytes handed in at t=0
  // end at 87 and 174 µs.
  rxUs_ = std::max(nowUs, lastRxUs_) + byteUs;
  // The gap runs from the end of the later of the last received and last sent byte. When it is too
  // long, the session is aborted before this byte is handled, so the byte is then seen in Idle.
  if (config_.idleResetUs != 0 && state_ != State::Idle &&
      rxUs_ - std::max(lastRxUs_, lastTxUs_) > config_.idleResetUs) {
    Log("tool silent too long in " + std::string(StateName(state_)));
    EndSession(SessionOutcome::Aborted);
  }
  lastRxUs_ = rxUs_;
  ++rxCount_;
  Handle(byte);
  // Checked after Handle, so the byte that reaches the limit is still processed, but anything it
  // queued is thrown away.
  if (config_.faults.goneAfterRx && rxCount_ >= *config_.faults.goneAfterRx) {
    Log("device vanished after " + std::to_string(rxCount_) + " bytes");
    vanished_ = true;
    out_.clear();
  }
}

// Emit keeps send times non-decreasing, so the front entry is always the earliest.
std::optional<uint64_t> Zr90Device::NextOutputTime() const {
  if (vanished_ || out_.empty()) return std::nullopt;
  return out_.front().first;
}

// Hands out only a byte that is due by nowUs, one per call.
bool Zr90Device::PopOutput(uint64_t nowUs, uint8_t& byte) {
  if (vanished_ || out_.empty() || out_.front().first > nowUs) return false;
  byte = out_.front().second;
  out_.pop_front();
  return true;
}

void Zr90Device::Emit(uint8_t byte, uint64_t extraDelayUs) {
  const DeviceFaults& f = config_.faults;
  // A byte withheld by a silence fault is not counted. Once txCount_ reaches silentAfterTx, it
  // stays there and every later byte is withheld too.
  if (f.silentAfterRx && rxCount_ >= *f.silentAfterRx) return;
  if (f.silentAfterTx && txCount_ >= *f.silentAfterTx) return;
  const uint64_t byteUs = ByteTimeUs(config_.baud);
  // The line is first in, first out: an answer never overtakes one queued
  // earlier (such as an erase echo that is still due).
  const uint64_t at = std::max(rxUs_ + config_.latencyUs + extraDelayUs, lastTxUs_) + byteUs;
  lastTxUs_ = at;
  out_.emplace_back(at, byte);
  ++txCount_;
}

// Without a fault, the right byte is sent. kMissing sends nothing. Any other value is sent in its
// place, with the same delay.
void Zr90Device::EmitFaultable(const std::optional<int>& fault, uint8_t rightByte, uint64_t extraDelayUs) {
  if (!fault) {
    Emit(rightByte, extraDelayUs);
  } else if (*fault == kMissing) {
    Log("withholds the answer to " + Hex(rightByte));
  } else {
    Log("answers " + Hex(static_cast<uint32_t>(*fault)) + " in place of " + Hex(rightByte));
    Emit(static_cast<uint8_t>(*fault), extraDelayUs);
  }
}

void Zr90Device::Log(const std::string& text) {
  if (events_.size() < kMaxEvents) {
    events_.push_back(text);
  } else if (events_.size() == kMaxEvents) {
    events_.push_back("event log full");
  }
}

// Only the session number carries over; the rest of the record is reset. The generation is read
// from reported_, so once a BootLoader upgrade is reported, later sessions follow the new
// generation's rules.
void Zr90Device::StartSession() {
  const uint32_t number = session_.number + 1;
  session_ = SessionRecord{};
  session_.number = number;
  session_.firstTx = txCount_;
  session_.reported = reported_;
  generation_ = GenerationFor(reported_.bootLoader);
  NewChallenge();
  toolSeesMismatch_ = false;
  spiRejections_ = 0;
  Log("session " + std::to_string(number) + " starts, generation " + std::to_string(generation_));
}

// Without a fixed challenge, the 16 bytes come from two 64-bit draws, each split low byte first.
// The key is always derived again from whichever challenge is used.
void Zr90Device::NewChallenge() {
  if (config_.challenge) {
    session_.challenge = *config_.challenge;
  } else {
    for (size_t i = 0; i < 16; i += 8) {
      const uint64_t r = SplitMix(rng_);
      for (size_t k = 0; k < 8; ++k) session_.challenge[i + k] = static_cast<uint8_t>(r >> (8 * k));
    }
  }
  key_ = DeriveKey(session_.challenge);
}

// Returning to Idle makes the next kOk a fresh probe. Only a completed session installs images.
void Zr90Device::EndSession(SessionOutcome outcome, int failedPhase) {
  session_.outcome = outcome;
  session_.failedPhase = failedPhase;
  ++sessionsEnded_;
  state_ = State::Idle;
  std::string text = "session " + std::to_string(session_.number) + " ends: " + OutcomeName(outcome);
  if (failedPhase != 0) text += " in phase " + std::to_string(failedPhase);
  Log(text);
  if (outcome == SessionOutcome::Completed) AfterCompletion();
}

// A phase that was skipped, or closed with BYTE_FAIL, does not count.
bool Zr90Device::PhaseClosedDone(int phase) const {
  for (const FramingByte& f : session_.framing) {
    if (f.kind == FramingKind::Closing && f.phase == phase && f.byte == kDone) return true;
  }
  return false;
}

// A completed session installs the images its phases carried. A BootLoader
// written keeps the device busy; an upgrade may make it restart, its port
// gone meanwhile.
void Zr90Device::AfterCompletion() {
  // The Software counts only when phases 1 and 2 both closed with BYTE_DONE.
  const bool software = PhaseClosedDone(1) && PhaseClosedDone(2);
  const bool bootLoader = PhaseClosedDone(3);
  if (software) installed_.software = config_.releaseSoftware;
  if (bootLoader) installed_.bootLoader = config_.releaseBootLoader;
  // In the BlocksAccepted mode, reported_ was already updated as the last block went in.
  if (config_.versionsAfter == VersionsAfter::SessionCompleted) reported_ = installed_;
  if (!software && !bootLoader) return;
  // The restart begins after any busy time. Example: rxUs_ 1 s, bootBusyUs 2 s and restartUs 3 s
  // give busy until 3 s and the port gone from 3 to 6 s.
  uint64_t settledUs = rxUs_;
  if (bootLoader && config_.bootBusyUs != 0) {
    busyUntilUs_ = rxUs_ + config_.bootBusyUs;
    settledUs = busyUntilUs_;
    Log("writes its BootLoader, busy for " + std::to_string(config_.bootBusyUs / 1000) + " ms");
  }
  if (config_.restartUs != 0) {
    restarts_.emplace_back(settledUs, settledUs + config_.restartUs);
    // Answers still queued are lost with the restart.
    out_.clear();
    Log("restarts: port gone for " + std::to_string(config_.restartUs / 1000) + " ms");
  }
}

// The session is ended first, so the byte is seen again in Idle.
void Zr90Device::Unexpected(uint8_t byte) {
  Log("unexpected " + Hex(byte) + " in " + StateName(state_));
  EndSession(SessionOutcome::Aborted);
  Handle(byte);  // idle now: a probe among the garbage is answered
}

void Zr90Device::Handle(uint8_t byte) {
  switch (state_) {
    case State::Idle: return InIdle(byte);
    case State::AwaitEchoStart: return InAwaitEchoStart(byte);
    case State::EchoCheck: return InEchoCheck(byte);
    case State::AwaitDecision: return InAwaitDecision(byte);
    case State::AuthOpening: return InAuthOpening(byte);
    case State::AuthChallengeEcho: return InAuthChallengeEcho(byte);
    case State::AuthResponse: return InAuthResponse(byte);
    case State::AwaitMarker: return InAwaitMarker(byte);
    case State::AwaitClosing: return InAwaitClosing(byte);
    case State::SpiAwaitErase: return InSpiAwaitErase(byte);
    case State::SpiAwaitSectionStart: return InSpiAwaitSectionStart(byte);
    case State::SpiAwaitSectionOk: return InSpiAwaitSectionOk(byte);
    case State::SpiHeader: return InSpiHeader(byte);
    case State::SpiBytes: return InSpiBytes(byte);
    case State::SpiBlock: return InSpiBlock(byte);
    case State::SpiVerdict: return InSpiVerdict(byte);
    case State::SpiAwaitEndOk: return InSpiAwaitEndOk(byte);
    case State::AppHeader: return InAppHeader(byte);
    case State::AppBlock: return InAppBlock(byte);
    case State::AppVerdict: return InAppVerdict(byte);
    case State::AppStatusEcho: return InAppStatusEcho(byte);
    case State::BootAwaitErase: return InBootAwaitErase(byte);
    case State::BootHeader: return InBootHeader(byte);
    case State::BootBlock: return InBootBlock(byte);
    case State::BootVerdict: return InBootVerdict(byte);
    case State::BootAwaitSumOrClosing: return InBootAwaitSumOrClosing(byte);
  }
}

// ---- Handshake: probe, echo check, identity, decision, authentication.

void Zr90Device::InIdle(uint8_t byte) {
  // Only kOk is a probe. A faulty hello reply is still sent but leaves the device idle, so the
  // tool must probe again.
  if (byte != kOk) return Log("ignores " + Hex(byte) + " while idle");
  const std::vector<uint8_t> right(kHello.begin(), kHello.end());
  const std::vector<uint8_t>& reply = config_.faults.helloReply ? *config_.faults.helloReply : right;
  for (uint8_t b : reply) Emit(b);
  Log(reply == right ? "probe answered" : "probe answered wrongly");
  if (reply == right) state_ = State::AwaitEchoStart;
}

void Zr90Device::InAwaitEchoStart(uint8_t byte) {
  // The tool's second kOk starts the session and the four echo-check bytes.
  if (byte != kOk) return Unexpected(byte);
  StartSession();
  for (uint8_t b : config_.echoCheckBytes) Emit(b);
  index_ = 0;
  state_ = State::EchoCheck;
}

void Zr90Device::InEchoCheck(uint8_t byte) {
  // The tool returns the four check bytes. They are compared with the configured ones once all
  // four are in.
  session_.echoReceived[index_++] = byte;
  if (index_ < 4) return;
  const bool differs = session_.echoReceived != config_.echoCheckBytes;
  if (differs || config_.faults.refuseEchoCheck) {
    Log(differs ? "echo check differs: refused" : "echo check refused");
    Emit(kRefuse);
    return EndSession(SessionOutcome::EchoRefused);
  }
  Emit(kOk);
  const uint64_t identityFromTx = txCount_;
  const auto identity =
      IdentityReply(reported_.software, config_.serialNumber, config_.spare, reported_.bootLoader);
  for (uint8_t b : identity) Emit(b);
  // Set only when no identity byte was withheld by a silence fault.
  if (txCount_ - identityFromTx == identity.size()) session_.identityEndTx = txCount_;
  Log("identity sent");
  state_ = State::AwaitDecision;
}

void Zr90Device::InAwaitDecision(uint8_t byte) {
  // kOk goes on to authentication, kFail and 0x00 are refusals with outcomes of their own, and any
  // other byte aborts.
  session_.decision = byte;
  if (byte == kOk) {
    Log("decision: yes");
    index_ = 0;
    state_ = State::AuthOpening;
  } else if (byte == kFail) {
    EndSession(SessionOutcome::DecisionNo);
  } else if (byte == 0x00) {
    EndSession(SessionOutcome::DecisionE);
  } else {
    Unexpected(byte);
  }
}

void Zr90Device::InAuthOpening(uint8_t byte) {
  // Each of the first three kHello bytes is echoed. After the third, the first challenge byte
  // follows.
  if (byte != kHello[index_]) return Unexpected(byte);
  Emit(byte);
  if (++index_ < 3) return;
  Emit(session_.challenge[0]);
  index_ = 0;
  state_ = State::AuthChallengeEcho;
}

// Each echo of a challenge byte is answered with the next challenge byte;
// after the sixteenth, the status.
void Zr90Device::InAuthChallengeEcho(uint8_t byte) {
  // A wrong echo does not stop the exchange. It only turns the status at the end into kFail,
  // unless challengeStatus overrides that.
  session_.challengeEchoes[index_] = byte;
  if (byte != session_.challenge[index_]) toolSeesMismatch_ = true;
  if (++index_ < 16) return Emit(session_.challenge[index_]);
  if (toolSeesMismatch_) Log("challenge echo differs");
  const uint8_t status = config_.faults.challengeStatus.value_or(toolSeesMismatch_ ? kFail : kOk);
  Emit(status);
  if (status != kOk) return EndSession(SessionOutcome::AuthFailed);
  index_ = 0;
  toolSeesMismatch_ = false;
  state_ = State::AuthResponse;
}

void Zr90Device::InAuthResponse(uint8_t byte) {
  const DeviceFaults& f = config_.faults;
  session_.responseReceived[index_] = byte;
  uint8_t seenByTool = byte;
  // A withheld echo is recorded as 0xFF, and a wrong one as the byte with every bit flipped.
  // Either makes the tool's view differ from what it sent.
  if (f.responseEchoMissingAt == index_) {
    Log("withholds response echo " + std::to_string(index_));
    seenByTool = 0xFF;  // what a timed-out read leaves behind
  } else if (f.responseEchoWrongAt == index_) {
    seenByTool = static_cast<uint8_t>(byte ^ 0xFF);
    Emit(seenByTool);
  } else {
    Emit(byte);
  }
  if (seenByTool != byte) toolSeesMismatch_ = true;
  if (++index_ < 10) return;
  // Judged after all ten bytes. A status of kOk still fails the session when the tool saw a wrong
  // or missing echo.
  session_.responseAccepted = session_.responseReceived == key_.expectedResponse;
  const uint8_t status = f.finalStatus.value_or(session_.responseAccepted ? kOk : kFail);
  Emit(status);
  Log(session_.responseAccepted ? "response accepted" : "response refused");
  if (status == kFail || toolSeesMismatch_) return EndSession(SessionOutcome::AuthFailed);
  phase_ = 1;
  state_ = State::AwaitMarker;
}

// ---- Framing: each phase opens with its marker or is skipped, and closes
// with the driver's BYTE_DONE or BYTE_FAIL.

void Zr90Device::InAwaitMarker(uint8_t byte) {
  const size_t p = static_cast<size_t>(phase_);
  // A skip moves to the next phase and stays in AwaitMarker. Skipping phase 3 completes the
  // session.
  if (byte == kMarkers[p]) {
    session_.framing.push_back({FramingKind::Marker, phase_, byte});
    toolSeesMismatch_ = false;
    index_ = 0;
    block_.clear();
    if (phase_ == 1) state_ = State::SpiAwaitErase;
    if (phase_ == 2) state_ = State::AppHeader;
    if (phase_ == 3) state_ = State::BootAwaitErase;
  } else if (byte == kSkips[p]) {
    session_.framing.push_back({FramingKind::Skip, phase_, byte});
    if (phase_ == 3) return EndSession(SessionOutcome::Completed);
    ++phase_;
  } else {
    Unexpected(byte);
  }
}

void Zr90Device::InAwaitClosing(uint8_t byte) {
  // BYTE_FAIL ends the session with the failed phase. BYTE_DONE on phase 3 completes it; on phase
  // 1 or 2 it awaits the next marker.
  if (byte != kDone && byte != kFail) return Unexpected(byte);
  session_.framing.push_back({FramingKind::Closing, phase_, byte});
  if (byte == kFail) return EndSession(SessionOutcome::PhaseFailed, phase_);
  if (phase_ == 3) return EndSession(SessionOutcome::Completed);
  ++phase_;
  state_ = State::AwaitMarker;
}

// ---- Phase 1: the SPI erase, then four sections (header, then bytes or
// blocks), then the close.

void Zr90Device::InSpiAwaitErase(uint8_t byte) {
  const std::optional<int>& echoFault = config_.faults.spiEraseEcho;
  if (byte != kSpiErase) return Unexpected(byte);
  // The echo carries spiEraseUs extra delay for the erase time.
  EmitFaultable(echoFault, kSpiErase, config_.spiEraseUs);
  Log("SPI flash erased");
  // Any fault other than the right byte itself sends the device straight to AwaitClosing.
  if (echoFault && *echoFault != kSpiErase) {
    state_ = State::AwaitClosing;  // the tool gives up on the erase
    return;
  }
  section_ = 0;
  state_ = State::SpiAwaitSectionStart;
}

void Zr90Device::InSpiAwaitSectionStart(uint8_t byte) {
  // Sections 0 to 3 each open with kSectionStart. After the fourth, only kSectionsEnd is accepted.
  if (section_ < 4 && byte == kSectionStart) {
    session_.sections[section_].opened = true;
    EmitFaultable(config_.faults.sectionStartEcho[section_], kSectionStart);
    state_ = State::SpiAwaitSectionOk;
  } else if (section_ == 4 && byte == kSectionsEnd) {
    session_.sectionsEnded = true;
    EmitFaultable(config_.faults.sectionsEndEcho, kSectionsEnd);
    state_ = State::SpiAwaitEndOk;
  } else {
    Unexpected(byte);
  }
}

void Zr90Device::InSpiAwaitSectionOk(uint8_t byte) {
  // kFail is the tool giving up on the section, so the device waits for its closing byte.
  if (byte == kOk) {
    session_.sections[section_].header.clear();
    state_ = State::SpiHeader;
  } else if (byte == kFail) {
    Log("tool gives up at section " + std::to_string(section_));
    state_ = State::AwaitClosing;
  } else {
    Unexpected(byte);
  }
}

void Zr90Device::InSpiHeader(uint8_t byte) {
  session_.sections[section_].header.push_back(byte);
  // Nine bytes: four of length, four of flash address and one of mode.
  if (session_.sections[section_].header.size() == 9) OnSpiHeaderComplete();
}

void Zr90Device::InSpiBytes(uint8_t byte) {
  std::vector<uint8_t>& data = session_.sections[section_].data;
  if (data.size() < kMaxStoredBytes) data.push_back(byte);
  // Counts down even once data stops being stored.
  if (--bytesLeft_ == 0) NextSpiSection();
}

void Zr90Device::InSpiBlock(uint8_t byte) {
  block_.push_back(byte);
  if (block_.size() == kBlockSize) OnSpiBlockComplete();
}

void Zr90Device::InSpiVerdict(uint8_t byte) {
  if (byte == kOk) return AcceptSpiBlock();
  if (byte != kFail) return Unexpected(byte);
  // A budget of 0 means no limit. With a budget of 10, ten kFail verdicts are resends, and the
  // eleventh is taken as the phase's closing byte.
  const uint32_t budget = DeviceRulesFor(generation_).spiRejectionBudget;
  if (budget != 0 && spiRejections_ >= budget) {
    // After ten resends the tool gives up without a word: this is the
    // driver's closing byte.
    session_.framing.push_back({FramingKind::Closing, 1, byte});
    return EndSession(SessionOutcome::PhaseFailed, 1);
  }
  ++spiRejections_;
  ++session_.counters[1].rejected;
  block_.clear();
  state_ = State::SpiBlock;
}

void Zr90Device::AcceptSpiBlock() {
  PhaseCounters& c = session_.counters[1];
  ++c.accepted;
  Append(session_.sections[section_].data, block_);
  block_.clear();
  if (DeviceRulesFor(generation_).confirmsBlocks) {
    // Matched against the block's attempt number. Resends count as attempts too.
    if (config_.faults.missingConfirmationAttempts[1].count(c.attempts) != 0) {
      Log("withholds the block confirmation");
      state_ = State::AwaitClosing;  // the tool's 30 s read runs out
      return;
    }
    Emit(kOk);
  }
  // Moves on to the next section once the announced number of blocks is in.
  if (--blocksLeft_ == 0) return NextSpiSection();
  state_ = State::SpiBlock;
}

void Zr90Device::InSpiAwaitEndOk(uint8_t byte) {
  // Either answer leads to the phase's closing byte.
  if (byte != kOk && byte != kFail) return Unexpected(byte);
  Log(byte == kOk ? "SPI sections closed" : "tool refuses the close");
  state_ = State::AwaitClosing;
}

// ---- Phase 2: the App's five-byte header, each byte echoed, then blocks,
// each with its sum, the tool's verdict, a status and the status's echo.

void Zr90Device::InAppHeader(uint8_t byte) {
  session_.appHeader.push_back(byte);
  // A wrong echo is the byte with every bit flipped. The header is still read to its fifth byte
  // before the tool's stop is honoured.
  const bool wrong = config_.faults.appHeaderEchoWrong[index_];
  Emit(wrong ? static_cast<uint8_t>(byte ^ 0xFF) : byte);
  if (wrong) toolSeesMismatch_ = true;
  if (++index_ == 5) AfterAppHeader();
}

void Zr90Device::InAppBlock(uint8_t byte) {
  block_.push_back(byte);
  if (block_.size() == kBlockSize) OnAppBlockComplete();
}

void Zr90Device::InAppVerdict(uint8_t byte) {
  PhaseCounters& c = session_.counters[2];
  // kFail means the block is resent.
  if (byte == kFail) {
    ++c.rejected;
    block_.clear();
    state_ = State::AppBlock;
  } else if (byte == kOk) {
    const std::optional<std::pair<uint32_t, uint8_t>>& statusFault = config_.faults.appStatus;
    appStatusSent_ = kOk;
    // The status is replaced only on the attempt the fault names.
    if (statusFault && statusFault->first == c.attempts) appStatusSent_ = statusFault->second;
    Emit(appStatusSent_);
    state_ = State::AppStatusEcho;
  } else {
    Unexpected(byte);
  }
}

void Zr90Device::InAppStatusEcho(uint8_t byte) {
  // A non-kOk status that is echoed correctly is the device refusing the block, so only the
  // closing byte follows.
  if (byte != appStatusSent_) {
    Log("status echo " + Hex(byte) + " differs from " + Hex(appStatusSent_));
    return EndSession(SessionOutcome::Aborted);
  }
  if (appStatusSent_ != kOk) {
    Log("App block refused");
    state_ = State::AwaitClosing;
    return;
  }
  ++session_.counters[2].accepted;
  // Stored unscrambled with this session's key.
  for (uint8_t& b : block_) b = Unscramble(b, key_);
  Append(session_.app, block_);
  block_.clear();
  const bool last = --blocksLeft_ == 0;
  // In the BlocksAccepted mode, the new Software is reported as soon as its last block is in,
  // before the session ends.
  if (last && config_.versionsAfter == VersionsAfter::BlocksAccepted) reported_.software = config_.releaseSoftware;
  state_ = last ? State::AwaitClosing : State::AppBlock;
}

// ---- Phase 3: the BootLoader erase, its length and address, blocks, and in
// generation 2 the closing image sum.

void Zr90Device::InBootAwaitErase(uint8_t byte) {
  const std::optional<int>& echoFault = config_.faults.bootEraseEcho;
  if (byte != kBootErase) return Unexpected(byte);
  EmitFaultable(echoFault, kBootErase, config_.bootEraseUs);
  Log("BootLoader erased");
  // A faulty erase echo leaves the tool closing the phase.
  if (echoFault && *echoFault != kBootErase) {
    state_ = State::AwaitClosing;
    return;
  }
  session_.bootHeader.clear();
  state_ = State::BootHeader;
}

void Zr90Device::InBootHeader(uint8_t byte) {
  session_.bootHeader.push_back(byte);
  // Eight bytes: four of length and four of address, both big-endian.
  if (session_.bootHeader.size() == 8) AfterBootHeader();
}

void Zr90Device::InBootBlock(uint8_t byte) {
  block_.push_back(byte);
  if (block_.size() == kBlockSize) OnBootBlockComplete();
}

void Zr90Device::InBootVerdict(uint8_t byte) {
  PhaseCounters& c = session_.counters[3];
  if (byte == kOk) {
    ++c.accepted;
    for (uint8_t& b : block_) b = Unscramble(b, key_);
    Append(session_.bootLoader, block_);
    block_.clear();
    AfterBootBlockAccepted();
  } else if (byte == kFail) {
    ++c.rejected;
    block_.clear();
    state_ = State::BootBlock;
  } else if (byte == kBootAbort) {
    ++c.rejected;
    Log("tool aborts the BootLoader");
    // The tool reads a confirmation after an abort only on the last block.
    if (DeviceRulesFor(generation_).confirmsBlocks && blocksLeft_ == 1) Emit(kOk);
    state_ = State::AwaitClosing;
  } else {
    Unexpected(byte);
  }
}

// Anything but BOOT_SUM is taken as the driver's closing byte.
void Zr90Device::InBootAwaitSumOrClosing(uint8_t byte) {
  // Set first, so a byte other than BOOT_SUM is handled again in AwaitClosing as the closing byte.
  state_ = State::AwaitClosing;
  if (byte != kBootSum) return Handle(byte);
  session_.bootSumAsked = true;
  uint32_t sum = ByteSum(session_.bootLoader);
  if (config_.faults.wrongBootSum) {
    Log("reports a wrong BootLoader sum");
    ++sum;
  }
  // The four bytes go most significant first.
  for (int shift = 24; shift >= 0; shift -= 8) Emit(static_cast<uint8_t>(sum >> shift));
}

void Zr90Device::OnSpiHeaderComplete() {
  ReceivedSection& s = session_.sections[section_];
  // Read as signed, so a length at or above 2^31 comes out negative and aborts the session.
  s.length = static_cast<int32_t>(BigEndian32(s.header, 0));
  s.flashAddress = BigEndian32(s.header, 4);
  s.mode = s.header[8];
  Log("section " + std::to_string(section_) + " length " + std::to_string(s.length) + " mode " +
      std::to_string(s.mode));
  if (s.length < 0 || s.mode > 1) {
    Log("section header makes no sense");
    return EndSession(SessionOutcome::Aborted);
  }
  const uint32_t length = static_cast<uint32_t>(s.length);
  // Mode 0 sends raw bytes, one by one. Mode 1 sends whole blocks; length / kBlockSize drops any
  // remainder. An empty section goes straight to the next one.
  if (s.mode == 0) {
    bytesLeft_ = length;
    if (bytesLeft_ == 0) return NextSpiSection();
    state_ = State::SpiBytes;
    return;
  }
  blocksLeft_ = static_cast<uint32_t>(length / kBlockSize);
  if (blocksLeft_ == 0) return NextSpiSection();
  block_.clear();
  state_ = State::SpiBlock;
}

void Zr90Device::NextSpiSection() {
  ++section_;
  state_ = State::SpiAwaitSectionStart;
}

// With two sum bytes, missing = 1 withholds the high byte and 2 the low one. A one-byte sum is
// withheld for any non-zero value. Only the low 16 bits are sent: 0x1234 goes as 12 then 34.
void Zr90Device::SendBlockSum(int phase, uint32_t sum, size_t sumBytes, bool& toolGivesUp) {
  const DeviceFaults& f = config_.faults;
  const size_t p = static_cast<size_t>(phase);
  const uint32_t attempt = session_.counters[p].attempts;
  uint32_t value = sum;
  // The addend applies only on the listed attempts, so a resend can carry the right sum.
  if (f.wrongSumAttempts[p].count(attempt) != 0) {
    value += f.wrongSumAddend[p];
    Log("phase " + std::to_string(phase) + " attempt " + std::to_string(attempt) + ": wrong sum");
  }
  int missing = 0;
  if (f.missingSumByte[p] && f.missingSumByte[p]->attempt == attempt) {
    missing = f.missingSumByte[p]->which;
    Log("phase " + std::to_string(phase) + " attempt " + std::to_string(attempt) +
        ": withholds sum byte " + std::to_string(missing));
  }
  const uint64_t delayUs = f.sumDelayUs[p];
  if (sumBytes == 2) {
    if (missing != 1) Emit(static_cast<uint8_t>(value >> 8), delayUs);
    if (missing != 2) Emit(static_cast<uint8_t>(value), delayUs);
  } else if (missing == 0) {
    Emit(static_cast<uint8_t>(value), delayUs);
  }
  toolGivesUp = missing != 0;
}

void Zr90Device::OnSpiBlockComplete() {
  // The attempt is counted before the sum, so fault sets that name attempt 1 mean the first block
  // sent.
  ++session_.counters[1].attempts;
  bool toolGivesUp = false;
  SendBlockSum(1, ByteSum(block_), DeviceRulesFor(generation_).sumBytes, toolGivesUp);
  // Generation 2 gives up on a missing sum byte and sends no verdict.
  state_ = toolGivesUp ? State::AwaitClosing : State::SpiVerdict;
}

void Zr90Device::AfterAppHeader() {
  std::array<uint8_t, 5> code{};
  std::copy(session_.appHeader.begin(), session_.appHeader.end(), code.begin());
  // Checked before the code is decoded, so a wrong echo always ends in phase-failed.
  if (toolSeesMismatch_) {
    Log("tool stops after the wrong header echo");
    return EndSession(SessionOutcome::PhaseFailed, 2);
  }
  session_.appSize = DecodeAppHeader(code);
  if (!session_.appSize) {
    Log("App header code does not check");
    return EndSession(SessionOutcome::Aborted);
  }
  Log("App size " + std::to_string(*session_.appSize));
  // Any remainder below a whole block is not received. A size under one block goes straight to the
  // closing byte.
  blocksLeft_ = static_cast<uint32_t>(*session_.appSize / kBlockSize);
  block_.clear();
  state_ = blocksLeft_ == 0 ? State::AwaitClosing : State::AppBlock;
}

void Zr90Device::OnAppBlockComplete() {
  ++session_.counters[2].attempts;
  bool unused = false;
  // The App sum is always one byte and the tool never gives up here, so the flag is ignored.
  SendBlockSum(2, ByteSum(block_), 1, unused);
  state_ = State::AppVerdict;
}

void Zr90Device::AfterBootHeader() {
  session_.bootLength = BigEndian32(session_.bootHeader, 0);
  session_.bootAddress = BigEndian32(session_.bootHeader, 4);
  Log("BootLoader length " + std::to_string(session_.bootLength) + " address " +
      Hex(session_.bootAddress));
  // Only logged; the blocks are still received.
  if (session_.bootAddress != kBootAddress) Log("unusual BootLoader address");
  blocksLeft_ = static_cast<uint32_t>(session_.bootLength / kBlockSize);
  block_.clear();
  if (blocksLeft_ != 0) {
    state_ = State::BootBlock;
  } else {
    // With no blocks, generation 2 still waits for the sum request or the closing byte.
    state_ = DeviceRulesFor(generation_).sendsImageSum ? State::BootAwaitSumOrClosing : State::AwaitClosing;
  }
}

void Zr90Device::OnBootBlockComplete() {
  ++session_.counters[3].attempts;
  bool unused = false;  // the tool answers a missing sum byte with an abort
  SendBlockSum(3, ByteSum(block_), DeviceRulesFor(generation_).sumBytes, unused);
  state_ = State::BootVerdict;
}

void Zr90Device::AfterBootBlockAccepted() {
  const bool last = --blocksLeft_ == 0;
  // In the BlocksAccepted mode, the new BootLoader is reported once its last block is in.
  if (last && config_.versionsAfter == VersionsAfter::BlocksAccepted) {
    reported_.bootLoader = config_.releaseBootLoader;
  }
  const DeviceGenerationRules& rules = DeviceRulesFor(generation_);
  if (rules.confirmsBlocks) {
    if (config_.faults.missingConfirmationAttempts[3].count(session_.counters[3].attempts) != 0) {
      Log("withholds the block confirmation");
      // The confirmation is withheld only on the attempt the fault names.
      state_ = State::AwaitClosing;  // the tool's 60 s read runs out
      return;
    }
    Emit(kOk);
  }
  if (!last) {
    state_ = State::BootBlock;
  } else {
    // When the generation sends an image sum, the tool may ask for it before closing.
    state_ = rules.sendsImageSum ? State::BootAwaitSumOrClosing : State::AwaitClosing;
  }
}

}  // namespace zr90::sim
