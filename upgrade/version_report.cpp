// Version report and decision. The software images are sent when the carried
// version is at least the device's (equal counts), the BootLoader only when
// the carried one is strictly newer.
#include "upgrade/version_report.h"

#include <array>

#include "base/console.h"
#include "base/single_precision.h"
#include "base/upgrade_state.h"
#include "images/image_set.h"
#include "link/link.h"
#include "link/protocol_bytes.h"
#include "ui/catalogue.h"
#include "ui/output.h"

namespace zr90 {
namespace {

// A device that reports this major together with kNoSoftwareMinor counts as having no software, so
// the software is sent whatever the carried version is.
constexpr uint32_t kNoSoftwareMajor = 0xFFFFFF;  // all bits set: no software
constexpr uint32_t kNoSoftwareMinor = 0xFF;
// The value ReadKey gives once input has ended; AskForDecision takes it as N.
constexpr int kEndOfInput = -1;

// Printed to the console only, and only in EngineeringMode, ahead of the device's versions.
constexpr std::array<const char*, 6> kEngineeringBanner{
    " \n*****************************************************************||\n",
    " \t\tWarning !!!\t\t\t\t      \t ||\n",
    "*****************************************************************||\n",
    "Start Engineering Mode.   \t\t \t\t         ||",
    "\nIf  you are not engineer, please restart the software.\t         ||\n",
    "*****************************************************************||\n",
};

// Prints the device's versions as it reported them; none of the version comparison happens here.
void PrintDeviceVersions(UpgradeState& state) {
  const MessageCatalogue& text = *state.output.messages;
  const DeviceIdentity& device = state.device.deviceIdentity;
  const LanguageTexts& frames = TextsFor(state.output.Language);
  PrintMessageFormatted(state, frames.currentTitleFormat.data(), text.currentVersionTitle.data());
  const uint32_t serial = device.serialNumber;
  // The serial is printed one hex digit per nibble, most significant first, so leading zeros stay:
  // 0x00000012 prints ZR-00000012, where a single %X would give ZR-12.
  PrintMessageFormatted(state, "%s: ZR-%X%X%X%X%X%X%X%X\n", text.serialLabel.data(), (serial >> 28) & 0xF,
                        (serial >> 24) & 0xF, (serial >> 20) & 0xF, (serial >> 16) & 0xF,
                        (serial >> 12) & 0xF, (serial >> 8) & 0xF, (serial >> 4) & 0xF, serial & 0xF);
  PrintMessageFormatted(state, "%s: Ver %d.%d  \n", text.bootLoaderLabel.data(),
                        static_cast<int>(device.bootLoaderMajor), static_cast<int>(device.bootLoaderMinor));
  PrintMessageFormatted(state, "%s: Ver %d.%d  \n", text.softwareLabel.data(),
                        static_cast<int>(device.softwareMajor), static_cast<int>(device.softwareMinor));
}

// Reads state.decision, so RecordVersionNeeds must have run first; the BootLoader line appears
// only when that image is to be sent, the software line always.
void PrintCarriedVersions(UpgradeState& state) {
  const MessageCatalogue& text = *state.output.messages;
  const ImageSet& images = *state.images;
  PrintMessageFormatted(state, " \n//==========%s=============================//\n", text.newVersionTitle.data());
  if (state.decision.bootLoaderUpdateNeeded) {
    PrintMessageFormatted(state, "%s: Ver %d.%d  \n", text.newBootLoaderLabel.data(),
                          static_cast<int>(VersionMajor(images.bootLoader.version)),
                          static_cast<int>(VersionMinor(images.bootLoader.version)));
  }
  PrintMessageFormatted(state, "%s: Ver %d.%d \n", text.newSoftwareLabel.data(),
                        static_cast<int>(VersionMajor(images.app.version)),
                        static_cast<int>(VersionMinor(images.app.version)));
  PrintMessage(state, TextsFor(state.output.Language).newListFrameLine.data());
}

// The answer as the device hears it; none (E) goes as 0.
uint8_t DecisionByte(UpdateDecision decision) {
  switch (decision) {
    case UpdateDecision::kYes: return BYTE_OK;
    case UpdateDecision::kNo: return BYTE_FAIL;
    case UpdateDecision::kNone: break;
  }
  // Reached only for kNone, which is what an E answer leaves when nothing set updateDecision
  // before.
  return 0;
}

}  // namespace

float VersionValue(uint32_t major, uint32_t minor) {
  float fraction = static_cast<float>(minor);
  // Divides by ten at least once and until the value is below 1, so the fraction holds the minor's
  // decimal digits: minor 5 gives 0.5, 50 gives 5.0 then 0.5, 12 gives 1.2 then 0.12, and 0 stays
  // 0.
  do {
    fraction = StoreSingle(static_cast<double>(fraction) * 0.1);
  } while (fraction >= 1.0f);
  // Each step passes through StoreSingle, so the result is major plus that fraction, e.g. major 1
  // and minor 12 give 1.12.
  return StoreSingle(static_cast<double>(StoreSingle(major)) + fraction);
}

VersionNeeds CompareVersions(const ImageSet& images, const DeviceIdentity& device) {
  VersionNeeds needs;
  const float carriedBoot = VersionValue(VersionMajor(images.bootLoader.version), VersionMinor(images.bootLoader.version));
  const float deviceBoot = VersionValue(device.bootLoaderMajor, device.bootLoaderMinor);
  // Strictly greater: a BootLoader of equal version is not rewritten.
  needs.bootLoaderUpdateNeeded = carriedBoot > deviceBoot;

  const float carriedApp = VersionValue(VersionMajor(images.app.version), VersionMinor(images.app.version));
  const float deviceApp = VersionValue(device.softwareMajor, device.softwareMinor);
  // Both fields must hold their all-ones values; either one alone is compared as an ordinary
  // version.
  const bool noSoftware = device.softwareMajor == kNoSoftwareMajor && device.softwareMinor == kNoSoftwareMinor;
  // Greater-or-equal, so a device already on the carried software is offered it again.
  needs.softwareUpdateNeeded = carriedApp >= deviceApp || noSoftware;
  return needs;
}

VersionNeeds RecordVersionNeeds(UpgradeState& state) {
  const VersionNeeds needs = CompareVersions(*state.images, state.device.deviceIdentity);
  state.decision.softwareUpdateNeeded = needs.softwareUpdateNeeded;
  state.decision.bootLoaderUpdateNeeded = needs.bootLoaderUpdateNeeded;
  return needs;
}

void ShowVersionsAndAsk(UpgradeState& state) {
  if (state.options.EngineeringMode) {
    for (const char* line : kEngineeringBanner) PrintConsoleOnly(state, line);
  }
  PrintDeviceVersions(state);
  // Nothing to send: the device is told no without asking the user.
  if (!state.decision.softwareUpdateNeeded && !state.decision.bootLoaderUpdateNeeded) {
    PrintMessage(state, TextsFor(state.output.Language).latestFrameLine.data());
    state.decision.updateDecision = UpdateDecision::kNo;
    SendCommand(state, DecisionByte(state.decision.updateDecision));
    PrintMessageFormatted(state, "%s  \n", state.output.messages->latestSoftware.data());
    WaitSeconds(state, 1);
    return;
  }
  PrintCarriedVersions(state);
  AskForDecision(state);
  // After an E answer the byte sent is whatever updateDecision already held.
  SendCommand(state, DecisionByte(state.decision.updateDecision));
  WaitSeconds(state, 1);
}

// Asks until Y/y, N/n or E. Input that has ended counts as N: the tool
// neither asks for ever nor updates without consent. --yes answers Y as if
// it had been typed.
void AskForDecision(UpgradeState& state) {
  for (;;) {
    PrintMessageFormatted(state, "\n%s \n", state.output.messages->updateQuestion.data());
    // With --yes the console is never read, so the loop ends on its first pass.
    const int key = state.options.answerYes ? 'Y' : state.platform.console->ReadKey();
    if (key == kEndOfInput) {
      state.decision.updateDecision = UpdateDecision::kNo;
      return;
    }
    // Such a key is not echoed and the question is asked again.
    if (key == kKeyWithoutCharacter) {
      PrintMessage(state, "\n\n");  // an arrow or function key: nothing to echo
      continue;
    }
    PrintMessageFormatted(state, "\n%c\n", key);
    if (key == 'Y' || key == 'y') {
      state.decision.updateDecision = UpdateDecision::kYes;
      return;
    }
    if (key == 'N' || key == 'n') {
      state.decision.updateDecision = UpdateDecision::kNo;
      return;
    }
    // Only an upper-case E ends the loop this way, leaving updateDecision as it was; any other key
    // is echoed and the question repeats.
    if (key == 'E') return;
  }
}

}  // namespace zr90
