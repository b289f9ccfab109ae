// The upgrade driver. Each phase is either run, framed by its marker byte
// before and BYTE_DONE or BYTE_FAIL after, or skipped with its skip byte, so
// the device always hears about all three phases in the same order. The
// search, the handshake and the phases report how they came out; the ending
// is decided and carried out here alone.
#include "upgrade/upgrade.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "upgrade/read_back.h"
#include "upgrade/settings.h"
#include "upgrade/version_report.h"
#include "base/clock.h"
#include "base/console.h"
#include "base/run_endings.h"
#include "base/run_record_hook.h"
#include "base/single_precision.h"
#include "base/tool_version.h"
#include "base/upgrade_phase.h"
#include "base/upgrade_state.h"
#include "handshake/authenticate.h"
#include "handshake/identity.h"
#include "images/image_set.h"
#include "link/discovery.h"
#include "link/link.h"
#include "link/protocol_bytes.h"
#include "transfer/app_phase.h"
#include "transfer/boot_phase.h"
#include "transfer/phase_deadline.h"
#include "transfer/progress.h"
#include "transfer/spi_phase.h"
#include "ui/catalogue.h"
#include "ui/output.h"

namespace zr90 {
namespace {

constexpr uint8_t kChineseSelector = 2;
constexpr float kBootLoaderBytesPerSecond = 466.0f;
constexpr float kBootLoaderExtraSeconds = 5.0f;

// The run's hooks (the record of --report, a parent's lines) hear each
// milestone and phase; nobody without them.
void TellMilestone(UpgradeState& state, RunMilestone reached) { state.options.hooks.Milestone(state, reached); }

void TellPhaseStarted(UpgradeState& state, UpgradePhase phase) { state.options.hooks.PhaseStarted(state, phase); }

void TellPhaseCompleted(UpgradeState& state, UpgradePhase phase) { state.options.hooks.PhaseCompleted(state, phase); }

// What the run's steps came to: the ending as they saw it, and whether the
// run waits without end there (a fatal error) or closes with its key press.
struct Verdict {
  RunEnding ending;
  bool fatal;
};

constexpr Verdict Fatal(RunEnding ending) { return {ending, true}; }
constexpr Verdict Closing(RunEnding ending) { return {ending, false}; }

// A failed phase: BYTE_FAIL to the device and the phase's error line, then
// the endless wait with the port and the log held.
Verdict FailPhase(UpgradeState& state, const char* phaseName, const char* trace = nullptr) {
  WatchForStrayBytes(state, false);  // BYTE_FAIL goes out whatever waits
  SendCommand(state, BYTE_FAIL);
  if (trace != nullptr) PrintTrace(state, trace);
  PrintMessageFormatted(state, "%s,%s Error\n", state.output.messages->updateFailed.data(), phaseName);
  // A device out of step: one more line that says so.
  if (OutOfStep(state)) PrintMessage(state, TextsFor(state.output.Language).outOfStepLine.data());
  return Fatal(RunEnding::kPhaseFailed);
}

// The marker opens the phase; from the first one on, a byte that no read
// asked for means the device is out of step.
void SendMarker(UpgradeState& state, uint8_t marker) {
  SendCommand(state, marker);
  WatchForStrayBytes(state, true);
}

// The driver's closing byte of a phase that succeeded; false when the device
// was found out of step before it (the byte did not go out).
bool CloseInStep(UpgradeState& state, uint8_t closing) {
  SendCommand(state, closing);
  return !OutOfStep(state);
}

// Told once, as the run reaches its ending; the status a batch run exits
// with: the ending's, or at least the usage error's when the record of
// --report could not be written, so that a script sees the run unrecorded.
int TellEnding(UpgradeState& state, RunEnding ending) {
  const int status = ExitStatusOf(ending);
  if (state.options.hooks.RunEnded(state, ending)) return status;
  return std::max(status, kUsageErrorStatus);
}

// The endless wait after a fatal error (through the clock, so that a test
// can see it entered), with the port and the log held. A batch run closes
// the port instead and exits with the ending's status; the log is complete.
[[noreturn]] void WaitWithoutEnd(UpgradeState& state, RunEnding ending) {
  if (state.options.batchRun) state.link.portHandle.reset();
  const int status = TellEnding(state, ending);
  if (state.options.batchRun) state.platform.clock->EndProcess(status);
  state.platform.console->ShowEnding(ending);
  state.platform.clock->WaitWithoutEnd();
  std::abort();  // a clock's endless wait never returns
}

// The one place a run ends. A port that an exchange found gone makes any
// ending but the search's a pulled cable, whatever the step that failed on
// it made of it. The closing endings close the port, print the key prompt
// (not after a BootLoader, whose closing texts the device's wait followed)
// and read the final key; a batch run returns the status instead.
int EndRun(UpgradeState& state, Verdict verdict) {
  const bool pulled = verdict.ending != RunEnding::kNoDevice && PortGoneNoticed(state);
  RunEnding ending = pulled ? RunEnding::kCablePulled : verdict.ending;
  if (verdict.fatal) WaitWithoutEnd(state, ending);
  state.link.portHandle.reset();
  // Every phase completed: a unit that restarts at once may already have
  // taken its port away; what it answers when read back decides.
  if (state.options.readBack.verify && verdict.ending == RunEnding::kComplete) ReadDeviceBack(state);
  if (!state.decision.bootLoaderUpdateNeeded) {
    PrintMessageFormatted(state, "%s\n", state.output.messages->pressAnyKey.data());
  }
  ending = EndingAfterReadBack(state, ending);
  const int status = TellEnding(state, ending);
  if (state.options.batchRun) return status;
  state.platform.console->ShowEnding(ending);
  state.platform.console->ReadKey();
  return 0;
}

template <typename... Texts>
std::string FormattedText(const char* format, Texts... texts) {
  std::string text(static_cast<size_t>(std::snprintf(nullptr, 0, format, texts...)), '\0');
  std::snprintf(text.data(), text.size() + 1, format, texts...);
  return text;
}

// The default run's notice names Log.txt as it always has; a log that --log
// chose is named by its path, as the user gave it. Both say why.
std::string LogUnavailableNotice(const UpgradeState& state) {
  const LanguageTexts& texts = TextsFor(state.output.Language);
  const char* reason = state.output.logFailure.c_str();
  if (!state.options.logPathChosen) return FormattedText(texts.logUnavailableFormat.data(), reason);
  return FormattedText(texts.chosenLogUnavailableFormat.data(), state.options.logPath.c_str(), reason);
}

// A script that chose its log with --log relies on it: a batch run ends
// before the search when it cannot be created. A FIFO or a device in its
// place only costs the log, as in any run.
bool ChosenLogMissing(const UpgradeState& state) {
  return state.options.batchRun && state.options.logPathChosen && !state.output.runLog &&
         !state.output.logNotRegular;
}

// False when the run must end at once (ChosenLogMissing).
bool StartRun(UpgradeState& state) {
  PrepareRun(state);
  if (ChosenLogMissing(state)) {
    PrintConsoleOnly(state, "zr90-upgrade: --log " + state.options.logPath + " cannot be created (" +
                                state.output.logFailure + ")\n");
    return false;
  }
  if (!state.output.runLog) PrintConsoleOnly(state, LogUnavailableNotice(state));
  PrintMessageFormatted(state, "<<%s,V%s>>\n\n", state.output.messages->toolTitle.data(),
                        std::string(kToolVersion).c_str());
  return true;
}

// Each phase's step: none when the phase completed or was skipped, else the
// verdict that ends the run.
using PhaseStep = std::optional<Verdict> (*)(UpgradeState&);

std::optional<Verdict> RunSpiStep(UpgradeState& state) {
  if (!state.decision.softwareUpdateNeeded) {
    SendCommand(state, SKIP_SPI);
    return std::nullopt;
  }
  PrintTrace(state, "========================SPI Start\n");
  TellPhaseStarted(state, UpgradePhase::kSpi);
  ArmDeadlineOfPhase(state, UpgradePhase::kSpi);
  SendMarker(state, PHASE_SPI);
  const uint8_t phaseResult = RunSpiPhase(state);
  state.progress.progressBase = StoreSingle(static_cast<double>(state.progress.progressBase) +
                                   static_cast<float>(state.images->sections[kImageSectionIndex].length));
  if (phaseResult == BYTE_FAIL || !CloseInStep(state, phaseResult)) return FailPhase(state, "Updata1");
  DisarmPhaseDeadline(state);
  TellPhaseCompleted(state, UpgradePhase::kSpi);
  PrintTrace(state, "SPI OK!!\n");
  PrintTrace(state, "========================SPI End\n");
  return std::nullopt;
}

std::optional<Verdict> RunAppStep(UpgradeState& state) {
  if (!state.decision.softwareUpdateNeeded) {
    SendCommand(state, SKIP_APP);
    return std::nullopt;
  }
  PrintTrace(state, "======================== APP Start\n");
  PrintMessage(state, "Phase-2\n");
  TellPhaseStarted(state, UpgradePhase::kApp);
  ArmDeadlineOfPhase(state, UpgradePhase::kApp);
  SendMarker(state, PHASE_APP);
  if (!SendAppHeader(state)) return Fatal(RunEnding::kRefused);
  const uint8_t phaseResult = RunAppPhase(state);
  state.progress.progressBase = StoreSingle(static_cast<double>(state.progress.progressBase) +
                                   static_cast<float>(state.images->app.transferSize));
  if (phaseResult == BYTE_FAIL || !CloseInStep(state, BYTE_DONE)) return FailPhase(state, "Updata2", "App Error!\n");
  DisarmPhaseDeadline(state);
  TellPhaseCompleted(state, UpgradePhase::kApp);
  PrintTrace(state, "App OK!!\n");
  PrintTrace(state, "========================App End\n");
  return std::nullopt;
}

std::optional<Verdict> RunBootStep(UpgradeState& state) {
  if (!state.decision.bootLoaderUpdateNeeded) {
    SendCommand(state, SKIP_BOOT);
    return std::nullopt;
  }
  PrintTrace(state, "========================BootLoader Updata Start\n");
  PrintMessage(state, "Phase-3\n");
  TellPhaseStarted(state, UpgradePhase::kBoot);
  ArmDeadlineOfPhase(state, UpgradePhase::kBoot);
  SendMarker(state, PHASE_BOOT);
  const uint8_t phaseResult = RunBootPhase(state);
  if (phaseResult == BYTE_FAIL || !CloseInStep(state, BYTE_DONE)) return FailPhase(state, "Updata3");
  DisarmPhaseDeadline(state);
  const LanguageTexts& texts = TextsFor(state.output.Language);
  PrintMessage(state, texts.closingText1.data());
  PrintMessage(state, texts.closingText2.data());
  WaitForDeviceUpdate(state);
  // A byte that came after the last one the device had to answer: the phase
  // did not end in step (looked for once its answers have had time to come).
  if (StrayByteWaiting(state)) return FailPhase(state, "Updata3");
  TellPhaseCompleted(state, UpgradePhase::kBoot);
  PrintTrace(state, "========================BootLoader Updata End\n");
  return std::nullopt;
}

Verdict RunChosenPhases(UpgradeState& state) {
  PrintMessageFormatted(state, "\n%s!!\n", state.output.messages->startUpdate.data());
  PrintMessage(state, "Phase-1\n");
  PrintMessage(state, "Updated 0%\n");
  ShowPercent(state, 0);
  state.progress.progressBase = 0.0f;
  state.progress.lastShownPercent = 0.0f;
  if (!Authenticate(state)) {
    PrintMessageFormatted(state, "ErrorCode_12\n");
    return Closing(RunEnding::kRefused);
  }
  ComputeProgressTotal(state);
  for (const PhaseStep step : {RunSpiStep, RunAppStep, RunBootStep}) {
    if (const std::optional<Verdict> failed = step(state)) return *failed;
  }
  // A byte that came after the last one the device had to answer: the last
  // phase that ran did not end in step.
  if (StrayByteWaiting(state)) return FailPhase(state, state.decision.bootLoaderUpdateNeeded ? "Updata3" : "Updata2");
  return Closing(RunEnding::kComplete);
}

// The run from the search to its verdict; every step that fails says so
// on the console and in the log and leaves the ending to EndRun.
Verdict RunToVerdict(UpgradeState& state) {
  if (!FindDevicePort(state)) return Fatal(RunEnding::kNoDevice);
  TellMilestone(state, RunMilestone::kDeviceFound);
  if (!EchoCheck(state) || !ReadDeviceIdentity(state)) return Fatal(RunEnding::kRefused);
  state.options.EngineeringMode = ReadEngineeringMode(state);
  ApplyReadBackRules(state, RecordVersionNeeds(state));
  TellMilestone(state, RunMilestone::kIdentityRead);
  ShowVersionsAndAsk(state);
  JudgeUnitUpgradedHere(state);
  TellMilestone(state, RunMilestone::kDecided);
  state.progress.progressStep = 5.0f;
  if (state.decision.updateDecision == UpdateDecision::kYes) return RunChosenPhases(state);
  const bool needed = state.decision.softwareUpdateNeeded || state.decision.bootLoaderUpdateNeeded;
  return Closing(needed ? RunEnding::kDeclined : RunEnding::kNothingNeeded);
}

}  // namespace

void PrepareRun(UpgradeState& state) {
  OpenRunLog(state);
  state.output.Language = LanguageFromConfigBlock(*state.images);
  state.link.timeLimitArmed = true;
  FillMessageCatalogue(state);
  state.output.OutputMode = kOutputNormal;
}

uint8_t LanguageFromConfigBlock(const ImageSet& images) {
  const SpiSection& config = images.sections[kConfigBlockIndex];
  const bool chinese = config.data.size() > kLanguageByteOffset && config.data[kLanguageByteOffset] == kChineseSelector;
  return chinese ? kLanguageChinese : kLanguageEnglish;
}

void WaitForDeviceUpdate(UpgradeState& state) {
  const float quotient = StoreSingle(static_cast<double>(static_cast<float>(state.images->bootLoader.transferSize)) /
                                     kBootLoaderBytesPerSecond);
  const float seconds = StoreSingle(static_cast<double>(quotient) + kBootLoaderExtraSeconds);
  const double limitMs = 1000.0 * static_cast<double>(seconds);
  state.options.hooks.DeviceWritingStarted(state, static_cast<uint32_t>(limitMs));
  state.platform.console->ShowDeviceWriting(static_cast<uint32_t>(limitMs));
  Clock& clock = *state.platform.clock;
  const uint32_t start = clock.TickMs();
  for (;;) {
    const double elapsed = static_cast<double>(clock.TickMs() - start);
    if (elapsed > limitMs) return;
    clock.SleepMs(static_cast<uint32_t>(std::floor(limitMs - elapsed)) + 1);
  }
}

int RunUpgrade(UpgradeState& state) {
  if (!StartRun(state)) return kUsageErrorStatus;
  return EndRun(state, RunToVerdict(state));
}

}  // namespace zr90
