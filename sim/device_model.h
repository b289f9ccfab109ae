// The simulated ZR90: a state machine fed with the bytes the tool writes,
// producing the device's answers, each stamped with the time (microseconds)
// at which it reaches the PC. It records what it received (SPI sections, the
// unscrambled App and BootLoader, the framing bytes, the decision) and can
// misbehave on demand so that every failure path of the tool can be reached.
// Any byte stream leaves it in a defined state: a byte it cannot place ends
// the session, and it waits for the next probe.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/device_tables.h"

namespace zr90::sim {

/// Phases by their number on the wire: 1 SPI, 2 App, 3 BootLoader.
inline constexpr size_t kPhaseCount = 4;  // index 0 unused

/// A byte the device sends in place of the right one; kMissing sends nothing.
inline constexpr int kMissing = -1;

struct MissingSumByte {
  uint32_t attempt = 0;  // block attempt within the phase, 1-based
  int which = 1;         // 1: first sum byte, 2: second
};

/// Misbehaviour on demand. Attempt numbers count the block attempts of one
/// phase from 1, resends included.
struct DeviceFaults {
  std::optional<std::vector<uint8_t>> helloReply;  // replaces 55 AA 99 (empty: no reply)
  bool refuseEchoCheck = false;
  std::optional<uint8_t> challengeStatus;          // sent in place of BYTE_OK
  std::optional<size_t> responseEchoWrongAt;       // echo XOR 0xFF at this index
  std::optional<size_t> responseEchoMissingAt;
  std::optional<uint8_t> finalStatus;              // forces the final status byte
  std::optional<int> spiEraseEcho;                 // value or kMissing
  std::optional<int> bootEraseEcho;
  std::array<std::optional<int>, 4> sectionStartEcho{};
  std::optional<int> sectionsEndEcho;
  std::array<std::set<uint32_t>, kPhaseCount> wrongSumAttempts{};
  std::array<uint32_t, kPhaseCount> wrongSumAddend{0, 1, 1, 1};  // added to the true sum
  std::array<std::optional<MissingSumByte>, kPhaseCount> missingSumByte{};
  std::array<uint64_t, kPhaseCount> sumDelayUs{};  // each block's sum this much later
  std::array<std::set<uint32_t>, kPhaseCount> missingConfirmationAttempts{};  // SPI, BootLoader
  std::array<bool, 5> appHeaderEchoWrong{};        // per header byte
  std::optional<std::pair<uint32_t, uint8_t>> appStatus;  // attempt, status sent after BYTE_OK
  bool wrongBootSum = false;
  std::optional<uint64_t> silentAfterRx;           // no output once this many bytes came in
  std::optional<uint64_t> silentAfterTx;           // no output once this many bytes went out
  std::optional<uint64_t> goneAfterRx;             // the device vanishes after this many bytes
};

/// When the device reports the versions of the images it was sent.
enum class VersionsAfter {
  SessionCompleted,  // once the session that sent them completes
  BlocksAccepted,    // once every block of the image is accepted
  Never,             // it keeps reporting the versions it started with
};

struct DeviceConfig {
  uint32_t serialNumber = 0x0012ABCD;
  Version software{3, 3};
  Version bootLoader{1, 2};
  std::array<uint8_t, 2> spare{0, 0};
  std::array<uint8_t, 4> echoCheckBytes{0x3A, 0xC5, 0x5C, 0xA3};
  std::optional<std::array<uint8_t, 16>> challenge;  // fixed; otherwise random from the seed
  uint64_t seed = 1;
  uint64_t spiEraseUs = 2'000'000;
  uint64_t bootEraseUs = 1'000'000;
  uint64_t latencyUs = 50;
  uint32_t baud = 0;       // 0: no pacing; else 10 bits per byte (8N1) at this rate
  uint64_t idleResetUs = 0;  // 0: off; else a silent tool for this long ends the session
  Version releaseSoftware{3, 4};    // the versions the images it is sent carry
  Version releaseBootLoader{1, 4};
  VersionsAfter versionsAfter = VersionsAfter::SessionCompleted;
  uint64_t bootBusyUs = 0;     // after a BootLoader update it answers nothing this long
  uint64_t restartUs = 0;      // 0: none; else after an upgrade its port is gone this long
  DeviceFaults faults;
};

/// The software and BootLoader versions, as the device holds or reports them.
struct VersionPair {
  Version software;
  Version bootLoader;
};

enum class SessionOutcome {
  None,          // no session yet, or one in progress
  EchoRefused,
  DecisionNo,    // BYTE_FAIL: declined, or nothing to update
  DecisionE,     // 0x00: the user left the question with 'E'
  AuthFailed,
  PhaseFailed,
  Completed,
  Aborted,       // a byte the device could not place, or the tool fell silent
};

const char* OutcomeName(SessionOutcome outcome);

enum class FramingKind { Marker, Skip, Closing };

struct FramingByte {
  FramingKind kind;
  int phase;  // 1..3
  uint8_t byte;
};

struct ReceivedSection {
  bool opened = false;
  std::vector<uint8_t> header;  // the nine header bytes as received
  int32_t length = 0;
  uint32_t flashAddress = 0;
  uint8_t mode = 0;
  std::vector<uint8_t> data;    // data bytes as received (accepted blocks only)
};

struct PhaseCounters {
  uint32_t attempts = 0;
  uint32_t accepted = 0;
  uint32_t rejected = 0;
};

/// What one session brought; cleared when the next session starts.
struct SessionRecord {
  uint32_t number = 0;  // 1 for the first session
  VersionPair reported;  // what the identity reply of this session says
  uint64_t firstTx = 0;  // bytes the device had sent before this session
  std::optional<uint64_t> identityEndTx;  // bytes sent once the whole identity reply went out
  std::array<uint8_t, 4> echoReceived{};
  std::optional<uint8_t> decision;
  std::array<uint8_t, 16> challenge{};
  std::array<uint8_t, 16> challengeEchoes{};
  std::array<uint8_t, 10> responseReceived{};
  bool responseAccepted = false;
  std::array<ReceivedSection, 4> sections;
  bool sectionsEnded = false;
  std::vector<uint8_t> appHeader;  // as received
  std::optional<uint32_t> appSize;
  std::vector<uint8_t> app;         // unscrambled, accepted blocks
  std::vector<uint8_t> bootHeader;  // length and address words as received
  uint32_t bootLength = 0;
  uint32_t bootAddress = 0;
  std::vector<uint8_t> bootLoader;  // unscrambled, accepted blocks
  bool bootSumAsked = false;
  std::vector<FramingByte> framing;
  std::array<PhaseCounters, kPhaseCount> counters{};
  SessionOutcome outcome = SessionOutcome::None;
  int failedPhase = 0;
};

class Zr90Device {
 public:
  explicit Zr90Device(DeviceConfig config = {});

  /// One byte from the tool, written to the line at nowUs.
  void Receive(uint8_t byte, uint64_t nowUs);

  /// When the next answer byte reaches the PC, if one is queued.
  std::optional<uint64_t> NextOutputTime() const;

  /// Takes the next answer byte when it has arrived by nowUs.
  bool PopOutput(uint64_t nowUs, uint8_t& byte);

  /// The cable was pulled: the port is gone for good.
  bool Vanished() const { return vanished_; }
  void Vanish() { vanished_ = true; }

  /// Whether its port is there at nowUs: not pulled, not restarting.
  bool PresentAt(uint64_t nowUs) const;
  /// Restarts begun by nowUs; a port opened before one is gone for good.
  uint32_t RestartsBy(uint64_t nowUs) const;
  /// When the next restart begins, if one is due after nowUs.
  std::optional<uint64_t> NextRestartAfter(uint64_t nowUs) const;
  /// Present and not busy writing its BootLoader: it would answer a probe.
  bool SettledAt(uint64_t nowUs) const { return PresentAt(nowUs) && nowUs >= busyUntilUs_; }

  /// What it truly holds: the versions of the images whose session
  /// completed, whatever it reports.
  const VersionPair& Installed() const { return installed_; }
  /// What its identity reply says now.
  const VersionPair& Reported() const { return reported_; }

  /// A session ended (in any way) since the device was made.
  uint32_t SessionsEnded() const { return sessionsEnded_; }
  bool Idle() const { return state_ == State::Idle; }

  const SessionRecord& Session() const { return session_; }
  const std::vector<std::string>& Events() const { return events_; }
  const DeviceConfig& Config() const { return config_; }
  DeviceConfig& MutableConfig() { return config_; }
  uint8_t Generation() const { return generation_; }
  const DeviceKey& Key() const { return key_; }
  uint64_t BytesReceived() const { return rxCount_; }
  uint64_t BytesSent() const { return txCount_; }

 private:
  enum class State {
    Idle, AwaitEchoStart, EchoCheck, AwaitDecision, AuthOpening, AuthChallengeEcho,
    AuthResponse, AwaitMarker, AwaitClosing,
    SpiAwaitErase, SpiAwaitSectionStart, SpiAwaitSectionOk, SpiHeader, SpiBytes, SpiBlock,
    SpiVerdict, SpiAwaitEndOk,
    AppHeader, AppBlock, AppVerdict, AppStatusEcho,
    BootAwaitErase, BootHeader, BootBlock, BootVerdict, BootAwaitSumOrClosing,
  };
  static const char* StateName(State state);

  /// Hands the byte to the handler of the current state.
  void Handle(uint8_t byte);
  // One handler per state, for a byte the tool wrote in that state.
  void InIdle(uint8_t byte);
  void InAwaitEchoStart(uint8_t byte);
  void InEchoCheck(uint8_t byte);
  void InAwaitDecision(uint8_t byte);
  void InAuthOpening(uint8_t byte);
  void InAuthChallengeEcho(uint8_t byte);
  void InAuthResponse(uint8_t byte);
  void InAwaitMarker(uint8_t byte);
  void InAwaitClosing(uint8_t byte);
  void InSpiAwaitErase(uint8_t byte);
  void InSpiAwaitSectionStart(uint8_t byte);
  void InSpiAwaitSectionOk(uint8_t byte);
  void InSpiHeader(uint8_t byte);
  void InSpiBytes(uint8_t byte);
  void InSpiBlock(uint8_t byte);
  void InSpiVerdict(uint8_t byte);
  void InSpiAwaitEndOk(uint8_t byte);
  void InAppHeader(uint8_t byte);
  void InAppBlock(uint8_t byte);
  void InAppVerdict(uint8_t byte);
  void InAppStatusEcho(uint8_t byte);
  void InBootAwaitErase(uint8_t byte);
  void InBootHeader(uint8_t byte);
  void InBootBlock(uint8_t byte);
  void InBootVerdict(uint8_t byte);
  void InBootAwaitSumOrClosing(uint8_t byte);

  void Emit(uint8_t byte, uint64_t extraDelayUs = 0);
  void AfterCompletion();
  bool PhaseClosedDone(int phase) const;
  void EmitFaultable(const std::optional<int>& fault, uint8_t rightByte, uint64_t extraDelayUs = 0);
  void Log(const std::string& text);
  void EndSession(SessionOutcome outcome, int failedPhase = 0);
  void Unexpected(uint8_t byte);
  void StartSession();
  void NewChallenge();

  void OnSpiHeaderComplete();
  void NextSpiSection();
  void OnSpiBlockComplete();
  void AcceptSpiBlock();
  void OnAppBlockComplete();
  void OnBootBlockComplete();
  void SendBlockSum(int phase, uint32_t sum, size_t sumBytes, bool& toolGivesUp);
  void AfterAppHeader();
  void AfterBootHeader();
  void AfterBootBlockAccepted();

  DeviceConfig config_;
  uint8_t generation_;
  State state_ = State::Idle;
  int phase_ = 0;
  size_t index_ = 0;  // position inside the current exchange
  uint64_t rxUs_ = 0;       // when the byte being handled was fully received
  uint64_t lastRxUs_ = 0;
  uint64_t lastTxUs_ = 0;
  uint64_t rxCount_ = 0;
  uint64_t txCount_ = 0;
  bool vanished_ = false;
  uint32_t sessionsEnded_ = 0;
  uint64_t rng_;
  VersionPair installed_;
  VersionPair reported_;
  uint64_t busyUntilUs_ = 0;
  std::vector<std::pair<uint64_t, uint64_t>> restarts_;  // [from, until) of each absence

  std::deque<std::pair<uint64_t, uint8_t>> out_;
  SessionRecord session_;
  std::vector<std::string> events_;
  DeviceKey key_;

  // Working values of the current exchange.
  std::vector<uint8_t> block_;
  uint32_t blocksLeft_ = 0;
  uint32_t bytesLeft_ = 0;
  size_t section_ = 0;
  uint32_t spiRejections_ = 0;
  uint8_t appStatusSent_ = 0;
  bool toolSeesMismatch_ = false;
};

}  // namespace zr90::sim
