// The run's record line. Keys keep one order; the ending (ended_utc and
// exit_status) closes every line, so that a record cut short by a signal is
// the pending one with the signal's ending (base/record_ending.h).
#include "upgrade/run_record.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/clock.h"
#include "base/record_ending.h"
#include "base/report_file.h"
#include "base/run_endings.h"
#include "base/tool_version.h"
#include "base/upgrade_phase.h"
#include "base/upgrade_state.h"
#include "images/image_set.h"
#include "images/sha256.h"
#include "ui/error_codes.h"
#include "upgrade/expected_versions.h"
#include "upgrade/read_back.h"
#include "ui/device_text.h"

namespace zr90 {
namespace {

std::string_view PhaseName(UpgradePhase phase) {
  switch (phase) {
    case UpgradePhase::kSpi: return "spi";
    case UpgradePhase::kApp: return "app";
    case UpgradePhase::kBoot: return "bootloader";
  }
  return "";
}

std::string CarriedVersion(uint32_t word) { return VersionText(VersionMajor(word), VersionMinor(word)); }

// Always writes a leading comma, so it can only follow a key already written; Body opens with
// started_utc written by hand, which keeps every later key correctly separated.
void AppendKey(std::string& out, std::string_view key) {
  out += ",\"";
  out += key;
  out += "\":";
}

// A null pointer, which callers pass while a milestone is not yet reached, writes a JSON null
// instead of a string.
void AppendStringOrNull(std::string& out, std::string_view key, const std::string* value) {
  AppendKey(out, key);
  if (value == nullptr) {
    out += "null";
  } else {
    AppendJsonString(out, *value);
  }
}

// The comma is skipped only right after the array's opening bracket, so the first image has none;
// each entry gives the data's size in bytes and its SHA-256 in hex.
void AppendImage(std::string& out, std::string_view file, std::span<const uint8_t> data) {
  if (out.back() != '[') out += ',';
  out += "{\"file\":";
  AppendJsonString(out, file);
  out += ",\"bytes\":" + std::to_string(data.size()) + ",\"sha256\":\"" + Sha256Hex(data) + "\"}";
}

// The string is sized to kUtcTextLength beforehand and FormatUtc fills its characters in place.
std::string UtcText(int64_t utcMs) {
  std::string text(kUtcTextLength, '\0');
  FormatUtc(utcMs, text.data());
  return text;
}

// A UTF-8 sequence's length at text[at], or 0 where the bytes are not UTF-8.
size_t Utf8SequenceLength(std::string_view text, size_t at) {
  // The lead byte picks the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
  // four; a continuation byte or 0xF8 and above gives 0. For example, C3 A9 has C3 & E0 == C0, so
  // its length is 2.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  const size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  // A sequence cut off by the end of the text counts as not UTF-8.
  if (length == 0 || at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  // Over-long forms, surrogates and code points past U+10FFFF are not UTF-8.
  if (length == 2 && lead < 0xC2) return 0;
  // E0 followed by a byte below A0 would encode a code point below U+0800, and ED followed by A0
  // or above lands in U+D800 to U+DFFF.
  if (length == 3 && lead == 0xE0 && byte(at + 1) < 0xA0) return 0;
  if (length == 3 && lead == 0xED && byte(at + 1) >= 0xA0) return 0;
  // F0 followed by a byte below 90 is below U+10000; F4 followed by 90 or above, or any lead above
  // F4, is past U+10FFFF.
  if (length == 4 && (lead > 0xF4 || (lead == 0xF0 && byte(at + 1) < 0x90) || (lead == 0xF4 && byte(at + 1) >= 0x90))) {
    return 0;
  }
  return length;
}

// What a phase that was still running when the run ended came to.
std::string_view RunningPhaseResult(RunEnding ending) { return ending == RunEnding::kRefused ? "refused" : "failed"; }

// The step a refused run was refused at: the App header when the App phase
// was running, else the one its first refusing ErrorCode line names.
std::string_view RefusedStep(bool appPhaseRunning, const std::vector<int>& errorCodes) {
  // A running App phase wins over any error code printed, because the device refused its header.
  if (appPhaseRunning) return "app_header";
  // The first code printed that is 1, 2 or 12 decides; other codes are passed over, and with none
  // of them the step stays empty and the record writes null.
  for (const int code : errorCodes) {
    if (code == 1) return "echo_check";
    if (code == 2) return "identity";
    if (code == 12) return "authentication";
  }
  return {};
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  // The loop moves on by a whole valid sequence, or by one byte for an escape or a byte that is
  // not UTF-8.
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    const size_t length = Utf8SequenceLength(text, at);
    if (length == 0) {
      out += "\\ufffd";
      ++at;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
      ++at;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escaped;
      ++at;
    } else {
      // A valid sequence, one to four bytes, is copied unchanged.
      out.append(text.substr(at, length));
      at += length;
    }
  }
  out += '"';
}

std::string ReleaseJson(const ImageSet& images) {
  std::string out = "{\"software\":\"" + CarriedVersion(images.app.version) + "\",\"bootloader\":\"" +
                    CarriedVersion(images.bootLoader.version) + "\",\"images\":[";
  // Section 0 is listed only when it has data; the four images after it are always listed.
  if (!images.sections[0].data.empty()) AppendImage(out, "section0.bin", images.sections[0].data);
  AppendImage(out, "config_block.bin", images.sections[kConfigBlockIndex].data);
  AppendImage(out, "image_section.bin", images.sections[kImageSectionIndex].data);
  AppendImage(out, "app.bin", images.app.data);
  AppendImage(out, "bootloader.bin", images.bootLoader.data);
  return out + "]}";
}

// The release object, with its hashes, is built once here and reused by every Body.
RunRecorder::RunRecorder(ReportFile& file, std::string hostName, const UpgradeState& state)
    : file_(file),
      hostName_(std::move(hostName)),
      releaseJson_(ReleaseJson(*state.images)),
      startedUtcMs_(state.platform.clock->UtcMs()) {
  // A pending record exists from the start, so a signal before any milestone still leaves a line.
  KeepPending(state);
}

void RunRecorder::Milestone(const UpgradeState& state, RunMilestone reached) {
  reached_ = reached;
  KeepPending(state);
}

void RunRecorder::PhaseStarted(const UpgradeState& state, UpgradePhase phase) {
  PhaseRun run;
  run.phase = phase;
  run.bytesAtStart = state.link.bytesSent;
  run.resendsAtStart = state.transfer.blocksResent;
  run.startTickMs = state.platform.clock->TickMs();
  phases_.push_back(run);
  KeepPending(state);
}

void RunRecorder::PhaseCompleted(const UpgradeState& state, UpgradePhase phase) {
  // A completion is taken only for the last started phase, and only once, so a repeated or
  // mismatched call cannot overwrite the figures already kept.
  if (phases_.empty() || phases_.back().phase != phase || phases_.back().completed) return;
  PhaseRun& run = phases_.back();
  run.completed = true;
  // Figures are differences from the snapshots taken at start: 10,000 bytes sent then and 74,000
  // now gives 64,000.
  run.bytesSent = state.link.bytesSent - run.bytesAtStart;
  run.blocksResent = state.transfer.blocksResent - run.resendsAtStart;
  // Unsigned 32-bit subtraction still gives the right duration when the tick counter has wrapped
  // between start and now.
  run.durationMs = state.platform.clock->TickMs() - run.startTickMs;
  KeepPending(state);
}

void RunRecorder::ErrorLinePrinted(const UpgradeState& state, int code) {
  errorCodes_.push_back(code);
  KeepPending(state);
}

bool RunRecorder::RunEnded(const UpgradeState& state, RunEnding ending) {
  // A later call writes nothing and returns true.
  if (ended_) return true;
  ended_ = true;
  // The refused step is worked out only for a refused ending; for any other ending it stays empty
  // and is written as null.
  if (ending == RunEnding::kRefused) {
    const bool appRunning = !phases_.empty() && phases_.back().phase == UpgradePhase::kApp && !phases_.back().completed;
    refusedStep_ = RefusedStep(appRunning, errorCodes_);
  }
  char close[kRecordEndingMax];
  // The ending text goes into a fixed buffer and is appended after the body, so ended_utc and
  // exit_status close the line.
  const size_t closeLength = FormatRecordEnding(state.platform.clock->UtcMs(), ExitStatusOf(ending), close);
  written_ = Body(state, RowOf(ending).outcome, RunningPhaseResult(ending));
  written_.append(close, closeLength);
  // When the file refuses the line, the reason goes to stderr and WrittenLine becomes empty; the
  // false return makes TellEnding raise the exit status to at least the usage error's.
  if (file_.Append(written_)) return true;
  const std::string said = "zr90-upgrade: " + std::string(file_.WriteFailure()) + "\n";
  std::fputs(said.c_str(), stderr);
  written_.clear();
  return false;
}

// A signal in a phase writes the phase as it stands then: its duration is
// left for the file to fill in at that moment.
void RunRecorder::KeepPending(const UpgradeState& state) {
  // Once the final line is written, nothing replaces it as pending.
  if (ended_) return;
  size_t durationAt = PendingRecord::kNoRunningPhase;
  // The pending body uses kInterruptedOutcome both as the outcome and as the running phase's
  // result, and learns where the missing duration goes.
  const std::string body = Body(state, kInterruptedOutcome, kInterruptedOutcome, &durationAt);
  PendingRecord pending{body, durationAt, 0};
  // The last phase's start tick lets the file work out the duration at the moment of the signal.
  if (durationAt != PendingRecord::kNoRunningPhase) pending.runningSinceTickMs = phases_.back().startTickMs;
  file_.KeepPending(pending);
}

std::string RunRecorder::Body(const UpgradeState& state, std::string_view outcome, std::string_view runningResult,
                              size_t* runningDurationAt) {
  std::string out = "{\"started_utc\":\"" + UtcText(startedUtcMs_) + "\"";
  AppendStringOrNull(out, "host", hostName_.empty() ? nullptr : &hostName_);
  // Milestones compare as an ordered enum; the port is null until the device has been found.
  const bool found = reached_ >= RunMilestone::kDeviceFound;
  AppendStringOrNull(out, "port", found ? &state.link.devicePortPath : nullptr);
  out += ",\"tool_version\":\"" + std::string(kToolVersion) + "\",\"release\":" + releaseJson_;

  const DeviceIdentity& device = state.device.deviceIdentity;
  // Before the identity is read, the serial and the versions before are written as null.
  const bool identified = reached_ >= RunMilestone::kIdentityRead;
  const std::string serialText = SerialNumberText(device.serialNumber);
  const std::string softwareBefore = VersionText(device.softwareMajor, device.softwareMinor);
  const std::string bootLoaderBefore = VersionText(device.bootLoaderMajor, device.bootLoaderMinor);
  AppendStringOrNull(out, "serial", identified ? &serialText : nullptr);
  AppendStringOrNull(out, "software_before", identified ? &softwareBefore : nullptr);
  AppendStringOrNull(out, "bootloader_before", identified ? &bootLoaderBefore : nullptr);

  // Writes the needed images as names, for example ["software","bootloader"] when both are needed,
  // or [] when neither is.
  AppendKey(out, "needed");
  if (identified) {
    out += '[';
    if (state.decision.softwareUpdateNeeded) out += "\"software\"";
    if (state.decision.bootLoaderUpdateNeeded) out += state.decision.softwareUpdateNeeded ? ",\"bootloader\"" : "\"bootloader\"";
    out += ']';
  } else {
    out += "null";
  }
  AppendPhases(out, state, runningResult, runningDurationAt);
  AppendKey(out, "outcome");
  AppendJsonString(out, outcome);
  AppendKey(out, "failure_reason");
  // out_of_step is chosen over phase_deadline when both are set.
  if (state.link.outOfStep) {
    AppendJsonString(out, "out_of_step");
  } else if (state.link.phaseDeadlinePassed) {
    AppendJsonString(out, "phase_deadline");
  } else {
    out += "null";
  }
  AppendErrors(out);
  AppendVersionsAfter(out, state);
  out += std::string(",\"batch\":") + (state.options.batchRun ? "true" : "false");

  std::string logPath;
  if (state.output.runLog) {
    std::error_code error;
    // The log is named by its absolute path, or by the path as given when that cannot be worked
    // out; it is null when no run log is open.
    const std::filesystem::path absolute = std::filesystem::absolute(state.options.logPath, error);
    logPath = error ? state.options.logPath : absolute.string();
  }
  AppendStringOrNull(out, "log", state.output.runLog ? &logPath : nullptr);
  return out;
}

// The ErrorCode lines printed, the first one's meaning, the refused step.
void RunRecorder::AppendErrors(std::string& out) const {
  AppendKey(out, "error_codes");
  out += '[';
  for (const int code : errorCodes_) {
    if (out.back() != '[') out += ',';
    out += std::to_string(code);
  }
  out += ']';
  // Only the first code's meaning is written; an empty meaning gives null.
  const std::string firstMeaning(errorCodes_.empty() ? std::string_view() : ErrorCodeMeaningOf(errorCodes_.front()));
  AppendStringOrNull(out, "first_error", firstMeaning.empty() ? nullptr : &firstMeaning);
  const std::string step(refusedStep_);
  AppendStringOrNull(out, "refused_step", step.empty() ? nullptr : &step);
}

void RunRecorder::AppendPhases(std::string& out, const UpgradeState& state, std::string_view runningResult,
                               size_t* runningDurationAt) {
  AppendKey(out, "phases");
  out += '[';
  for (const PhaseRun& run : phases_) {
    // A phase still running has its bytes, resends and duration taken live from the current
    // counters.
    const uint64_t bytes = run.completed ? run.bytesSent : state.link.bytesSent - run.bytesAtStart;
    const uint32_t resent = run.completed ? run.blocksResent : state.transfer.blocksResent - run.resendsAtStart;
    const uint32_t duration = run.completed ? run.durationMs : state.platform.clock->TickMs() - run.startTickMs;
    if (out.back() != '[') out += ',';
    out += "{\"phase\":" + std::to_string(PhaseNumber(run.phase)) + ",\"name\":\"" + std::string(PhaseName(run.phase)) +
           "\",\"result\":\"" + std::string(run.completed ? std::string_view("done") : runningResult) +
           "\",\"bytes_sent\":" + std::to_string(bytes) + ",\"blocks_resent\":" + std::to_string(resent) +
           ",\"duration_ms\":";
    // In pending mode the duration's digits are left out, and the offset just after "duration_ms":
    // is recorded for the file to insert them there.
    if (!run.completed && runningDurationAt != nullptr) {
      *runningDurationAt = out.size();
    } else {
      out += std::to_string(duration);
    }
    out += '}';
  }
  out += ']';
}

// What the device was read back holding (null where it was not read back),
// then what it is expected to hold once the run ends (ExpectedVersions;
// null where not known).
void RunRecorder::AppendVersionsAfter(std::string& out, const UpgradeState& state) {
  const ReadBackState& readBack = state.readBack;
  // Only these two results mean the device answered; any other result leaves both versions after
  // as null.
  const bool readBackAnswered =
      readBack.result == ReadBackResult::kVerified || readBack.result == ReadBackResult::kVersionsDiffer;
  const DeviceIdentity& read = readBack.identity;
  const std::string softwareRead = VersionText(read.softwareMajor, read.softwareMinor);
  const std::string bootLoaderRead = VersionText(read.bootLoaderMajor, read.bootLoaderMinor);
  AppendStringOrNull(out, "software_after", readBackAnswered ? &softwareRead : nullptr);
  AppendStringOrNull(out, "bootloader_after", readBackAnswered ? &bootLoaderRead : nullptr);
  AppendExpectedVersions(out, state);
  AppendKey(out, "read_back");
  // A device that was not read back gets read_back null; every other result writes the object,
  // including upgraded_here and waited_ms.
  if (readBack.result == ReadBackResult::kNotRead) {
    out += "null";
    return;
  }
  out += "{\"result\":";
  AppendJsonString(out, ReadBackResultName(readBack));
  const std::string serial = SerialNumberText(read.serialNumber);
  AppendStringOrNull(out, "port", readBackAnswered ? &readBack.port : nullptr);
  AppendStringOrNull(out, "serial", readBackAnswered ? &serial : nullptr);
  out += ",\"upgraded_here\":" + std::string(readBack.alreadyUpgraded ? "true" : "false") +
         ",\"waited_ms\":" + std::to_string(readBack.waitedMs) + "}";
}

// The record hears every phase's completion, so a complete run's phases
// say all it needs.
void RunRecorder::AppendExpectedVersions(std::string& out, const UpgradeState& state) {
  PhasesHeard heard;
  for (const PhaseRun& run : phases_) {
    heard.started[run.phase] = true;
    // A phase counts as completed if any of its runs completed.
    heard.completed[run.phase] = heard.completed[run.phase] || run.completed;
  }
  DeviceVersions before;
  // Without an identity read, the versions before stay default-constructed.
  if (reached_ >= RunMilestone::kIdentityRead) {
    const DeviceIdentity& device = state.device.deviceIdentity;
    before = {VersionText(device.softwareMajor, device.softwareMinor),
              VersionText(device.bootLoaderMajor, device.bootLoaderMinor)};
  }
  const ImagesNeeded needed{state.decision.softwareUpdateNeeded, state.decision.bootLoaderUpdateNeeded};
  const DeviceVersions expected = ExpectedVersions(before, needed, heard, false, *state.images);
  AppendStringOrNull(out, "software_expected", expected.software ? &*expected.software : nullptr);
  AppendStringOrNull(out, "bootloader_expected", expected.bootLoader ? &*expected.bootLoader : nullptr);
}

}  // namespace zr90
