// Watching one whole in-process run from the outside: the console's writes
// with their virtual times, a port wrapper that notes when the tool
// last did anything on the line, and the judgement of how the run ended
// against the endings the tool may have. Shared by the fault campaign and the
// device-stream fuzzer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/serial_port.h"
#include "base/upgrade_state.h"
#include "tests/rig/scripted_console.h"
#include "tests/rig/virtual_clock.h"

namespace zr90::reliability {

/// The longest time the tool may go without writing, reading a byte or
/// printing while a limit guards it: a one-second pause followed by a read
/// that runs out its 60 s, each strict limit passed by a millisecond.
inline constexpr uint64_t kLongestGuardedQuietUs = 61'002'000;

/// A quiet stretch this long ends a run that waits without a limit; by then
/// every limited wait would have ended long ago.
inline constexpr uint64_t kHeldAfterUs = 10ull * 60 * 1'000'000;

/// Thrown from inside a read when the tool has been quiet for kHeldAfterUs.
struct QuietTooLong : std::runtime_error {
  QuietTooLong() : std::runtime_error("the tool waits without a limit") {}
};

/// Thrown from inside a write when the tool has written far more than a
/// whole upgrade needs (a resend loop that never ends).
struct WroteTooMuch : std::runtime_error {
  WroteTooMuch() : std::runtime_error("the tool keeps writing") {}
};

/// One write to the console and the virtual time it came at.
using ConsoleChunk = sim::ScriptedConsole::Chunk;

/// When the tool last did something visible, the longest quiet stretch
/// between two such moments, and what it wrote last.
class Activity {
 public:
  Activity(sim::VirtualClock& clock, uint64_t writeBudgetBytes) : clock_(clock), writeBudget_(writeBudgetBytes) {}

  void Note();
  void NoteWrite(size_t bytes);
  /// A byte read: its wait counts as quiet unless the tool was reading
  /// without a limit by design (as the predicate says).
  void NoteByteRead();
  void SetLimitlessRead(std::function<bool()> readsWithoutLimit) { readsWithoutLimit_ = std::move(readsWithoutLimit); }
  /// Called after a read that brought nothing; throws QuietTooLong.
  void NoteEmptyRead();
  /// The quiet stretch from the last activity to now counts as well.
  void Close();

  uint64_t LongestQuietUs() const { return longestQuietUs_; }
  uint64_t LongestLimitlessWaitUs() const { return longestLimitlessUs_; }
  uint64_t LastUs() const { return lastUs_; }
  size_t LastWriteSize() const { return lastWriteSize_; }
  uint64_t BytesWritten() const { return bytesWritten_; }

 private:
  sim::VirtualClock& clock_;
  uint64_t writeBudget_;
  uint64_t lastUs_ = 0;
  uint64_t longestQuietUs_ = 0;
  uint64_t longestLimitlessUs_ = 0;
  std::function<bool()> readsWithoutLimit_;
  size_t lastWriteSize_ = 0;
  uint64_t bytesWritten_ = 0;
};

/// Passes every call to the port it wraps and tells Activity about it.
class WatchedPort final : public SerialPort {
 public:
  WatchedPort(std::unique_ptr<SerialPort> inner, Activity& activity)
      : inner_(std::move(inner)), activity_(activity) {}
  bool ConfigureLine(uint32_t baudRate) override { return inner_->ConfigureLine(baudRate); }
  bool SetTimeouts(const CommTimeouts& timeouts) override { return inner_->SetTimeouts(timeouts); }
  ReadResult ReadOne(uint32_t maxWaitMs) override;
  WriteResult Write(std::span<const uint8_t> bytes) override;
  void DiscardPending() override { inner_->DiscardPending(); }
  size_t BytesWaiting() override { return inner_->BytesWaiting(); }
  bool IsGone() const override { return inner_->IsGone(); }
  uint32_t LastErrorCode() const override { return inner_->LastErrorCode(); }
  uint32_t ErrorCodeNow() const override { return inner_->ErrorCodeNow(); }

 private:
  std::unique_ptr<SerialPort> inner_;
  Activity& activity_;
};

class WatchedOpener final : public SerialOpener {
 public:
  WatchedOpener(SerialOpener& inner, Activity& activity) : inner_(inner), activity_(activity) {}
  OpenResult Open(const std::string& path) override;
  std::string GroupToJoin(const std::string& path) override { return inner_.GroupToJoin(path); }

 private:
  SerialOpener& inner_;
  Activity& activity_;
};

/// How RunUpgrade left the stage.
enum class Exit {
  Returned,       // RunUpgrade returned (after its key read)
  EndlessWait,    // the wait after a fatal error
  QuietTooLong,   // held in a wait without limit
  WroteTooMuch,   // held in a resend loop without limit
  TimeExhausted,  // the clock's overall limit
  BatchExit,      // a batch run's exit after a fatal error (the endless wait's place)
  Other,          // any other exception
};

enum class Ending {
  UpgradeDone,
  DeclinedOrUpToDate,
  AuthenticationFailed,
  PhaseFailed,
  EchoRefused,
  IdentityRefused,    // also a byte of the identity that never came
  AppHeaderRefused,
  NoDeviceFound,
  TimeoutsNotSettable,
  HeldInEraseWait,    // generation 1 waits for the erase echo without limit
  HeldInSumWait,      // generation 1 and the App phase read the block sum without limit
  HeldInResendLoop,   // generation 1 and the App phase resend without limit
  NotVerified,        // --verify: read back, the device did not answer with the carried versions
  Unknown,
};
inline constexpr size_t kEndingCount = static_cast<size_t>(Ending::Unknown) + 1;
const char* EndingName(Ending ending);

/// What the judgement needs to know about one finished run.
struct RunFacts {
  Exit exit = Exit::Other;
  std::string otherError;   // for Exit::Other
  int exitCode = -1;         // RunUpgrade's result, or a batch run's exit status
  bool batchRun = false;     // the run exits with its ending's status instead of waiting
  const std::vector<ConsoleChunk>* chunks = nullptr;
  std::string log;
  bool logExpected = true;  // false when Log.txt could not be created
  uint64_t longestQuietUs = 0;
  uint64_t lastActivityUs = 0;
  uint64_t endUs = 0;
  size_t lastWriteSize = 0;
  bool devicePresent = true;
  uint8_t generation = 0;
  bool timeLimitArmed = true;
  UpdateDecision updateDecision = UpdateDecision::kNone;
  uint64_t allowedQuietUs = kLongestGuardedQuietUs;  // WaitForDeviceUpdate may be longer
};

/// Runs RunUpgrade on the state and records how it left the stage
/// (facts.exit, facts.exitCode, facts.otherError).
void RunAndRecordExit(UpgradeState& state, RunFacts& facts);

struct Judgement {
  Ending ending = Ending::Unknown;
  std::vector<std::string> violations;
};

/// The console texts that never reach the log (and the banner lines).
bool IsConsoleOnly(std::string_view chunk, std::string_view previousChunk);

/// The console with the console-only texts taken out, in order.
std::string LoggedPart(const std::vector<ConsoleChunk>& chunks);

/// Which of the allowed endings the run reached, and every invariant it
/// broke: no allowed ending, an endless wait without a printed error, a
/// log that differs from the console's logged part, a guarded wait that
/// lasted too long, a wait without limit where the tool has a limit or with
/// the device gone.
Judgement Judge(const RunFacts& facts);

/// Which phase the console shows last: 1, 2 or 3 (0 before "Phase-1").
int LastPhaseShown(const std::vector<ConsoleChunk>& chunks);

/// Whether a read now is one the tool makes without a limit by design: the
/// generation-1 erase echo (limits off), and the block sum after a block in
/// generation 1 and in the App phase.
bool ReadsWithoutLimitByDesign(bool timeLimitArmed, uint8_t generation, size_t lastWriteSize, int phase);
bool ReadsWithoutLimitByDesign(const UpgradeState& state, const std::vector<ConsoleChunk>& chunks,
                               size_t lastWriteSize);

}  // namespace zr90::reliability
