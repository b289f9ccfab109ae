// The outside view of one run and its judgement.
#include "tests/reliability/run_record.h"

#include <array>
#include <cstdio>

#include "base/run_endings.h"
#include "upgrade/upgrade.h"
#include "ui/catalogue.h"

namespace zr90::reliability {
namespace {

// The frame line of the search failure screen. EndingOfEndlessWait accepts it as the last chunk,
// or as the chunk before the last when the port line follows it.
constexpr std::string_view kSearchFrameLine = "\n========================================================\n";
// Matched as a prefix only, because the reason text that follows it varies.
constexpr std::string_view kSetCommTimeoutsFail = "SetCommTimeouts fail: ";
// Judged as a block write only when the tool's last write had exactly this size; see
// ReadsWithoutLimitByDesign.
constexpr size_t kBlockBytes = 256;

// Each text is compared with a whole console chunk, so it matches only when it was printed as one
// write. "Error3!!!!!\n" is console-only and also an ending, which is why a run can end in
// AppHeaderRefused with an empty log.
constexpr std::array<std::string_view, 10> kConsoleOnlyTexts{
    "SendCommand:: WriteFile error\n",
    "Error!!!!",
    "Legalize Error!!!!!\n",
    "Error3!!!!!\n",
    " \n*****************************************************************||\n",
    " \t\tWarning !!!\t\t\t\t      \t ||\n",
    "*****************************************************************||\n",
    "Start Engineering Mode.   \t\t \t\t         ||",
    "\nIf  you are not engineer, please restart the software.\t         ||\n",
    "*****************************************************************||\n",
};

// The size check comes first, so substr is never asked for a start beyond the text.
bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Prints microseconds as seconds with millisecond digits, e.g. 62'000'000 gives "62.000 s".
std::string Seconds(uint64_t us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(us) / 1e6);
  return text;
}

// Keeps at most the first 60 input characters and escapes newlines and non-printable bytes, so a
// violation stays on one line. For example, a carriage return becomes "\x0D", so the output can be
// longer than 60 characters.
std::string Shown(std::string_view text) {
  std::string shown;
  for (char c : text.substr(0, 60)) {
    if (c == '\n') {
      shown += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
      shown += hex;
    } else {
      shown += c;
    }
  }
  return shown;
}

// Counts only non-empty chunks from the end: back 0 is the last text, back 1 the one before it.
// Returns null when there are fewer than back+1 such chunks, so an empty trailing write never
// hides the last text.
const ConsoleChunk* LastChunk(const std::vector<ConsoleChunk>& chunks, size_t back = 0) {
  size_t seen = 0;
  for (size_t i = chunks.size(); i-- > 0;) {
    if (chunks[i].text.empty()) continue;
    if (seen++ == back) return &chunks[i];
  }
  return nullptr;
}

// Needs whole-chunk equality anywhere in the run; a text that appears only inside a longer chunk
// is not found.
bool Printed(const std::vector<ConsoleChunk>& chunks, std::string_view text) {
  for (const ConsoleChunk& chunk : chunks) {
    if (chunk.text == text) return true;
  }
  return false;
}

// Uses a suffix match because the error line carries a prefix, e.g. " X,Updata3 Error\n".
bool PhaseErrorLine(std::string_view text) {
  return EndsWith(text, ",Updata1 Error\n") || EndsWith(text, ",Updata2 Error\n") ||
         EndsWith(text, ",Updata3 Error\n");
}

// Both languages are accepted, because the judgement does not know which one the run used.
bool OutOfStepLine(std::string_view text) {
  return text == TextsFor(kLanguageEnglish).outOfStepLine || text == TextsFor(kLanguageChinese).outOfStepLine;
}

// Decides only from the last one or two non-empty chunks, so an error printed earlier and followed
// by other text gives Unknown.
Ending EndingOfEndlessWait(const std::vector<ConsoleChunk>& chunks) {
  const ConsoleChunk* last = LastChunk(chunks);
  if (last == nullptr) return Ending::Unknown;
  const std::string_view text = last->text;
  if (PhaseErrorLine(text)) return Ending::PhaseFailed;
  // A device out of step: the phase's error line, then the line that says so.
  const ConsoleChunk* beforeLast = LastChunk(chunks, 1);
  if (OutOfStepLine(text) && beforeLast != nullptr && PhaseErrorLine(beforeLast->text)) return Ending::PhaseFailed;
  if (text == "ErrorCode_1\n") return Ending::EchoRefused;
  if (text == "ErrorCode_2\n") return Ending::IdentityRefused;
  if (text == "Error3!!!!!\n") return Ending::AppHeaderRefused;
  // A timeouts failure whose text was shown twice still ends here, since only the prefix of the
  // last chunk is checked.
  if (text.starts_with(kSetCommTimeoutsFail)) return Ending::TimeoutsNotSettable;
  // The failure screen may be followed by the line about a port that may not
  // be opened.
  const ConsoleChunk* before = LastChunk(chunks, 1);
  if (text == kSearchFrameLine || (before != nullptr && before->text == kSearchFrameLine)) {
    return Ending::NoDeviceFound;
  }
  // Unknown makes Judge record an endless wait without a printed error.
  return Ending::Unknown;
}

// A batch run that closed returns its ending's status: 0 for a finished
// upgrade or nothing needed, 5 declined, 4 a failed authentication (1 where
// the port went away during it), 6 not verified when read back. Any other
// pairing is no allowed ending.
Ending EndingOfBatchReturn(const RunFacts& facts, const std::vector<ConsoleChunk>& chunks) {
  const int status = facts.exitCode;
  // Status 6 counts only when the run had decided to update; otherwise no read-back could have
  // happened.
  if (status == ExitStatusOf(RunEnding::kNotVerified)) {
    return facts.updateDecision == UpdateDecision::kYes ? Ending::NotVerified : Ending::Unknown;
  }
  // Without an update decision, only 0 (nothing needed) or the declined status is allowed.
  if (facts.updateDecision != UpdateDecision::kYes) {
    const bool declinedOrNone = status == 0 || status == ExitStatusOf(RunEnding::kDeclined);
    return declinedOrNone ? Ending::DeclinedOrUpToDate : Ending::Unknown;
  }
  // Authentication failure needs the refused status, or the cable-pulled status together with
  // ErrorCode_13. Any other status here is Unknown.
  if (Printed(chunks, "ErrorCode_12\n")) {
    const bool portGone = Printed(chunks, "ErrorCode_13\n") && status == ExitStatusOf(RunEnding::kCablePulled);
    return status == ExitStatusOf(RunEnding::kRefused) || portGone ? Ending::AuthenticationFailed : Ending::Unknown;
  }
  // With an update decided and no ErrorCode_12, only 0 is allowed. A batch run returning 1 after
  // "Phase-3" is therefore Unknown.
  return status == 0 ? Ending::UpgradeDone : Ending::Unknown;
}

}  // namespace

// The gap to the previous activity becomes the longest quiet stretch if it is larger. lastUs_
// starts at 0, so the first gap is measured from virtual time 0.
void Activity::Note() {
  const uint64_t now = clock_.NowUs();
  if (now - lastUs_ > longestQuietUs_) longestQuietUs_ = now - lastUs_;
  lastUs_ = now;
}

// Counts the bytes the inner port reports as written. It throws once the running total passes the
// budget, after the write has already gone out.
void Activity::NoteWrite(size_t bytes) {
  Note();
  lastWriteSize_ = bytes;
  bytesWritten_ += bytes;
  if (bytesWritten_ > writeBudget_) throw WroteTooMuch();
}

// An unset predicate counts as false. A limitless read's gap goes to longestLimitlessUs_ instead
// of the quiet stretch, yet lastUs_ still moves, so the next quiet stretch starts at this byte.
void Activity::NoteByteRead() {
  if (readsWithoutLimit_ && readsWithoutLimit_()) {
    const uint64_t now = clock_.NowUs();
    if (now - lastUs_ > longestLimitlessUs_) longestLimitlessUs_ = now - lastUs_;
    lastUs_ = now;
    return;
  }
  Note();
}

// An empty read is not activity and leaves lastUs_ alone. After 10 minutes without activity it
// throws out of the tool's own read.
void Activity::NoteEmptyRead() {
  if (clock_.NowUs() - lastUs_ > kHeldAfterUs) throw QuietTooLong();
}

// Without this call, the stretch from the last activity to the end of the run would never be
// measured.
void Activity::Close() { Note(); }

// A count of 1 is a byte; any other count is handled as an empty read, which may throw
// QuietTooLong into the tool.
ReadResult WatchedPort::ReadOne(uint32_t maxWaitMs) {
  const ReadResult got = inner_->ReadOne(maxWaitMs);
  if (got.count == 1) {
    activity_.NoteByteRead();
  } else {
    activity_.NoteEmptyRead();
  }
  return got;
}

WriteResult WatchedPort::Write(std::span<const uint8_t> bytes) {
  const WriteResult wrote = inner_->Write(bytes);
  activity_.NoteWrite(wrote.written);
  return wrote;
}

// Only a port that opened is wrapped; a failed open is passed back unchanged.
OpenResult WatchedOpener::Open(const std::string& path) {
  OpenResult opened = inner_.Open(path);
  if (opened.port) opened.port = std::make_unique<WatchedPort>(std::move(opened.port), activity_);
  return opened;
}

const char* EndingName(Ending ending) {
  switch (ending) {
    case Ending::UpgradeDone: return "key press, upgrade done";
    case Ending::DeclinedOrUpToDate: return "key press, declined or nothing to update";
    case Ending::AuthenticationFailed: return "key press, authentication failed (ErrorCode_12)";
    case Ending::PhaseFailed: return "endless wait after a phase error line";
    case Ending::EchoRefused: return "endless wait after ErrorCode_1";
    case Ending::IdentityRefused: return "endless wait after ErrorCode_2 (identity)";
    case Ending::AppHeaderRefused: return "endless wait after Error3 (App header echo)";
    case Ending::NoDeviceFound: return "endless wait after the search failure screen";
    case Ending::TimeoutsNotSettable: return "endless wait after SetCommTimeouts fail";
    case Ending::HeldInEraseWait: return "held: generation-1 erase wait, device present";
    case Ending::HeldInSumWait: return "held: block sum read without limit, device present";
    case Ending::HeldInResendLoop: return "held: block resent without limit, device present";
    case Ending::NotVerified: return "batch exit 6, not verified (read back)";
    case Ending::Unknown: return "none of the allowed endings";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

bool IsConsoleOnly(std::string_view chunk, std::string_view previousChunk) {
  for (std::string_view text : kConsoleOnlyTexts) {
    if (chunk == text) return true;
  }
  for (uint8_t language : {kLanguageChinese, kLanguageEnglish}) {
    const std::string_view format = TextsFor(language).logUnavailableFormat;
    const size_t reasonAt = format.find("%s");
    // The log-unavailable message is matched by its text before and after "%s", whatever reason
    // the run put in between.
    if (chunk.starts_with(format.substr(0, reasonAt)) && chunk.ends_with(format.substr(reasonAt + 2))) return true;
  }
  // "SetCommTimeouts fail" is logged once and then shown once more.
  return chunk.starts_with(kSetCommTimeoutsFail) && chunk == previousChunk;
}

// previous is updated for every chunk, console-only or not. A repeated "SetCommTimeouts fail"
// chunk right after the first one is dropped, while the first stays in the logged part.
std::string LoggedPart(const std::vector<ConsoleChunk>& chunks) {
  std::string logged;
  std::string_view previous;
  for (const ConsoleChunk& chunk : chunks) {
    if (!IsConsoleOnly(chunk.text, previous)) logged += chunk.text;
    previous = chunk.text;
  }
  return logged;
}

// The last marker seen wins, in console order, so a "Phase-1" after "Phase-3" yields 1.
int LastPhaseShown(const std::vector<ConsoleChunk>& chunks) {
  int phase = 0;
  for (const ConsoleChunk& chunk : chunks) {
    if (chunk.text == "Phase-1\n") phase = 1;
    if (chunk.text == "Phase-2\n") phase = 2;
    if (chunk.text == "Phase-3\n") phase = 3;
  }
  return phase;
}

// With limits off, only generation 1 may wait. With limits armed, the last write must be a
// 256-byte block, in generation 1 or in phase 2. So generation 2 in phase 1 is a violation, while
// phase 2 gives HeldInSumWait.
bool ReadsWithoutLimitByDesign(bool timeLimitArmed, uint8_t generation, size_t lastWriteSize, int phase) {
  if (!timeLimitArmed) return generation == 1;
  return lastWriteSize == kBlockBytes && (generation == 1 || phase == 2);
}

bool ReadsWithoutLimitByDesign(const UpgradeState& state, const std::vector<ConsoleChunk>& chunks,
                               size_t lastWriteSize) {
  return ReadsWithoutLimitByDesign(state.link.timeLimitArmed, state.device.ProtocolGeneration, lastWriteSize,
                                   LastPhaseShown(chunks));
}

// First picks the ending from how the run left. The quiet-stretch and log checks then apply to
// every exit kind.
Judgement Judge(const RunFacts& facts) {
  Judgement judgement;
  std::vector<std::string>& violations = judgement.violations;
  const std::vector<ConsoleChunk>& chunks = *facts.chunks;
  const int phase = LastPhaseShown(chunks);
  // Used only for WroteTooMuch; unlike ReadsWithoutLimitByDesign, it ignores the last write size
  // and whether limits are armed.
  const bool limitlessByDesign = facts.generation == 1 || phase == 2;

  switch (facts.exit) {
    case Exit::Returned:
      if (facts.batchRun) {
        judgement.ending = EndingOfBatchReturn(facts, chunks);
        if (judgement.ending == Ending::Unknown) {
          violations.push_back("batch run returned " + std::to_string(facts.exitCode) + " for its ending");
        }
        break;
      }
      // A non-zero return is a violation, but an ending is still chosen below.
      if (facts.exitCode != 0) violations.push_back("RunUpgrade returned " + std::to_string(facts.exitCode));
      if (facts.updateDecision != UpdateDecision::kYes) {
        judgement.ending = Ending::DeclinedOrUpToDate;
      } else if (Printed(chunks, "ErrorCode_12\n")) {
        judgement.ending = Ending::AuthenticationFailed;
      } else {
        judgement.ending = Ending::UpgradeDone;
      }
      break;
    case Exit::BatchExit:
      // The ending still comes from the console, so exit 0 after a phase error line gives
      // PhaseFailed together with a violation.
      if (facts.exitCode == 0) violations.push_back("a batch run exited 0 after a fatal error");
      [[fallthrough]];
    case Exit::EndlessWait:
      judgement.ending = EndingOfEndlessWait(chunks);
      if (judgement.ending == Ending::Unknown) {
        const ConsoleChunk* last = LastChunk(chunks);
        violations.push_back("endless wait without a printed error; last text \"" +
                             Shown(last != nullptr ? last->text : "") + "\"");
      }
      break;
    case Exit::QuietTooLong:
      // A gone device is checked first and leaves the ending Unknown.
      if (!facts.devicePresent) {
        violations.push_back("waits without limit on a port that is gone");
      } else if (ReadsWithoutLimitByDesign(facts.timeLimitArmed, facts.generation, facts.lastWriteSize, phase)) {
        // Armed limits mean the block sum wait; limits off mean the generation-1 erase wait.
        judgement.ending = facts.timeLimitArmed ? Ending::HeldInSumWait : Ending::HeldInEraseWait;
      } else {
        violations.push_back("waits without limit in phase " + std::to_string(phase) + " of generation " +
                             std::to_string(facts.generation) + " (limits " +
                             (facts.timeLimitArmed ? "armed" : "off") + ", last write " +
                             std::to_string(facts.lastWriteSize) + " bytes)");
      }
      break;
    case Exit::WroteTooMuch:
      if (!facts.devicePresent) {
        violations.push_back("keeps writing to a port that is gone");
      } else if (limitlessByDesign) {
        judgement.ending = Ending::HeldInResendLoop;
      } else {
        violations.push_back("resends without end in phase " + std::to_string(phase) + " of generation " +
                             std::to_string(facts.generation));
      }
      break;
    case Exit::TimeExhausted:
      violations.push_back("the run never ended (virtual time limit)");
      break;
    case Exit::Other:
      violations.push_back("unexpected exception: " + facts.otherError);
      break;
  }

  // Strictly greater, so exactly kLongestGuardedQuietUs passes and 62 s does not.
  if (facts.longestQuietUs > facts.allowedQuietUs) {
    violations.push_back("quiet for " + Seconds(facts.longestQuietUs) + " where at most " +
                         Seconds(facts.allowedQuietUs) + " is allowed");
  }

  const std::string logged = LoggedPart(chunks);
  if (facts.logExpected && logged != facts.log) {
    size_t at = 0;
    while (at < logged.size() && at < facts.log.size() && logged[at] == facts.log[at]) ++at;
    violations.push_back("Log.txt differs from the console's logged part at byte " + std::to_string(at) +
                         ": log \"" + Shown(std::string_view(facts.log).substr(at)) + "\", console \"" +
                         Shown(std::string_view(logged).substr(at)) + "\"");
  }
  return judgement;
}

// QuietTooLong and WroteTooMuch derive from std::runtime_error, so their handlers must come before
// the std::exception one. On an endless wait, exitCode keeps whatever it held before.
void RunAndRecordExit(UpgradeState& state, RunFacts& facts) {
  try {
    facts.exitCode = RunUpgrade(state);
    facts.exit = Exit::Returned;
  } catch (const sim::EndlessWait&) {
    facts.exit = Exit::EndlessWait;
  } catch (const sim::ProcessEnded& ended) {
    facts.exit = Exit::BatchExit;
    facts.exitCode = ended.exitStatus;
  } catch (const QuietTooLong&) {
    facts.exit = Exit::QuietTooLong;
  } catch (const WroteTooMuch&) {
    facts.exit = Exit::WroteTooMuch;
  } catch (const sim::VirtualTimeExhausted&) {
    facts.exit = Exit::TimeExhausted;
  } catch (const std::exception& e) {
    facts.exit = Exit::Other;
    facts.otherError = e.what();
  }
}

}  // namespace zr90::reliability
