// The read-back. The serial number read back identifies the unit where more
// than one port might answer; it never judges the run: a first reading that
// was spoiled on the way must not fail a good upgrade. Only the versions of
// the images the run sent are compared.
#include "upgrade/read_back.h"

#include <algorithm>
#include <cstdio>

#include "base/clock.h"
#include "base/run_endings.h"
#include "base/port_list.h"
#include "base/upgrade_state.h"
#include "handshake/identity.h"
#include "images/image_set.h"
#include "link/discovery.h"
#include "link/link.h"
#include "link/protocol_bytes.h"
#include "ui/device_text.h"
#include "ui/output.h"

namespace zr90 {
namespace {

constexpr std::string_view kReportPrefix = "zr90-read-back ";
constexpr std::string_view kNotVerifiedText = RowOf(RunEnding::kNotVerified).stationWord;

std::string CarriedText(uint32_t word) { return VersionText(VersionMajor(word), VersionMinor(word)); }

bool SameVersion(uint32_t word, uint32_t major, uint32_t minor) {
  return VersionMajor(word) == major && VersionMinor(word) == minor;
}

bool SoftwareSent(const UpgradeState& state) { return state.decision.softwareUpdateNeeded; }
bool BootLoaderSent(const UpgradeState& state) { return state.decision.bootLoaderUpdateNeeded; }

// The images the read-back judges: each one sent, and each one not sent
// that the unit as read back still needs. The first identity has no sum: a
// byte changed on the way may have made a needed image look current, and
// the run then skipped it.
struct JudgedImages {
  bool software;
  bool bootLoader;
};

JudgedImages ImagesJudged(const UpgradeState& state, const DeviceIdentity& readBack) {
  const VersionNeeds left = CompareVersions(*state.images, readBack);
  return {SoftwareSent(state) || left.softwareUpdateNeeded, BootLoaderSent(state) || left.bootLoaderUpdateNeeded};
}

// One image as read back; "(carried X)" beside a version that was compared
// and differs.
std::string ImageText(const char* label, uint32_t major, uint32_t minor, bool compared, uint32_t carried) {
  std::string text = std::string(label) + " " + VersionText(major, minor);
  if (compared && !SameVersion(carried, major, minor)) text += " (carried " + CarriedText(carried) + ")";
  return text;
}

void PrintReadBackLine(UpgradeState& state) {
  const ReadBackState& readBack = state.readBack;
  const ImageSet& images = *state.images;
  std::string line = "Read back: ";
  if (readBack.result == ReadBackResult::kNoAnswer) {
    line += "no answer within " + std::to_string(state.options.readBack.verifyWithinSeconds) + " s: " +
            std::string(kNotVerifiedText);
  } else {
    const DeviceIdentity& device = readBack.identity;
    const JudgedImages judged = ImagesJudged(state, device);
    line += SerialNumberText(device.serialNumber) + ", " +
            ImageText("software", device.softwareMajor, device.softwareMinor, judged.software, images.app.version) +
            ", " +
            ImageText("BootLoader", device.bootLoaderMajor, device.bootLoaderMinor, judged.bootLoader,
                      images.bootLoader.version) +
            ": " + (readBack.result == ReadBackResult::kVerified ? "verified" : std::string(kNotVerifiedText));
  }
  PrintMessage(state, (line + "\n").c_str());
}

void PrintUpgradedHereLine(UpgradeState& state) {
  const DeviceIdentity& device = state.readBack.identity;
  const std::string software = VersionText(device.softwareMajor, device.softwareMinor);
  const std::string bootLoader = VersionText(device.bootLoaderMajor, device.bootLoaderMinor);
  std::string line = SerialNumberText(device.serialNumber) + ": already upgraded, ";
  if (state.readBack.result == ReadBackResult::kVerified) {
    line += "verified " + software + " / " + bootLoader;
  } else {
    line += "but it holds " + software + " / " + bootLoader + " (carried " + CarriedText(state.images->app.version) +
            " / " + CarriedText(state.images->bootLoader.version) + "): " + std::string(kNotVerifiedText);
  }
  PrintMessage(state, (line + "\n").c_str());
}

// The device on the open port answered the hello: its identity, then the
// answer "no" that a declined run sends, so that it ends the session as
// after any declined run. False where the identity did not come whole.
bool ReadIdentityAndDecline(UpgradeState& state, DeviceIdentity& identity) {
  if (!state.link.portHandle->SetTimeouts(kLinkTimeouts)) return false;
  const bool read = QueryIdentityQuietly(state, identity);
  if (read) {
    SendCommand(state, BYTE_FAIL);
    WaitSeconds(state, 1);
  }
  return read;
}

// One port: open, probe, identity, decline, close. True when the device
// answered whole.
bool ReadBackOn(UpgradeState& state, const std::string& path, DeviceIdentity& identity, bool& opened) {
  state.link.portHandle = OpenPort(state, path, kSearchBaudRate);
  opened = state.link.portHandle && state.link.portOpenFailed == 0;
  state.link.portOpenFailed = 0;
  bool answered = false;
  if (opened && ProbeDevice(state)) answered = ReadIdentityAndDecline(state, identity);
  state.link.portHandle.reset();
  return answered;
}

// One round over the ports: the run's own port first. Another port is
// tried only while the run's port cannot be opened (the device went away
// and may come back under another name), and counts only where the unit
// answering there has the serial number read at the start.
bool ReadBackRound(UpgradeState& state) {
  const std::string& ownPath = state.link.devicePortPath;
  DeviceIdentity identity;
  bool ownOpened = false;
  if (ReadBackOn(state, ownPath, identity, ownOpened)) {
    state.readBack.identity = identity;
    state.readBack.port = ownPath;
    return true;
  }
  if (ownOpened) return false;
  for (const ListedPort& port : state.platform.ports->ListPorts()) {
    if (port.path == ownPath) continue;
    bool opened = false;
    if (ReadBackOn(state, port.path, identity, opened) &&
        identity.serialNumber == state.device.deviceIdentity.serialNumber) {
      state.readBack.identity = identity;
      state.readBack.port = port.path;
      return true;
    }
  }
  return false;
}

void Judge(UpgradeState& state, bool software, bool bootLoader) {
  state.readBack.result = HoldsCarriedVersions(*state.images, state.readBack.identity, software, bootLoader)
                              ? ReadBackResult::kVerified
                              : ReadBackResult::kVersionsDiffer;
}

}  // namespace

bool HoldsCarriedVersions(const ImageSet& images, const DeviceIdentity& device, bool software, bool bootLoader) {
  const bool softwareHeld = SameVersion(images.app.version, device.softwareMajor, device.softwareMinor);
  const bool bootLoaderHeld = SameVersion(images.bootLoader.version, device.bootLoaderMajor, device.bootLoaderMinor);
  return (!software || softwareHeld) && (!bootLoader || bootLoaderHeld);
}

VersionNeeds ApplyReadBackRules(UpgradeState& state, VersionNeeds compared) {
  const ReadBackOptions& options = state.options.readBack;
  const DeviceIdentity& device = state.device.deviceIdentity;
  const bool upgradedHere = std::find(options.upgradedHere.begin(), options.upgradedHere.end(),
                                      device.serialNumber) != options.upgradedHere.end();
  const bool leftAlone = options.skipCurrent && HoldsCarriedVersions(*state.images, device, true, true);
  state.readBack.alreadyUpgraded = upgradedHere;
  if (upgradedHere || leftAlone) compared = {};
  state.decision.softwareUpdateNeeded = compared.softwareUpdateNeeded;
  state.decision.bootLoaderUpdateNeeded = compared.bootLoaderUpdateNeeded;
  return compared;
}

void JudgeUnitUpgradedHere(UpgradeState& state) {
  if (!state.readBack.alreadyUpgraded) return;
  state.readBack.identity = state.device.deviceIdentity;
  state.readBack.port = state.link.devicePortPath;
  Judge(state, true, true);
  PrintUpgradedHereLine(state);
}

void ReadDeviceBack(UpgradeState& state) {
  Clock& clock = *state.platform.clock;
  const uint32_t allowedMs = state.options.readBack.verifyWithinSeconds * 1000U;
  const uint32_t start = clock.TickMs();
  state.link.quietErrors = 1;
  bool answered = false;
  for (;;) {
    answered = ReadBackRound(state);
    if (answered || clock.TickMs() - start > allowedMs) break;
    clock.SleepMs(kReadBackRoundMs);
  }
  state.link.quietErrors = 0;
  state.readBack.waitedMs = answered ? clock.TickMs() - start : allowedMs;
  if (answered) {
    const JudgedImages judged = ImagesJudged(state, state.readBack.identity);
    Judge(state, judged.software, judged.bootLoader);
  } else {
    state.readBack.result = ReadBackResult::kNoAnswer;
  }
  PrintReadBackLine(state);
}

RunEnding EndingAfterReadBack(const UpgradeState& state, RunEnding ending) {
  switch (state.readBack.result) {
    case ReadBackResult::kNotRead: return ending;
    case ReadBackResult::kVerified: return state.readBack.alreadyUpgraded ? ending : RunEnding::kComplete;
    case ReadBackResult::kVersionsDiffer:
    case ReadBackResult::kNoAnswer: break;
  }
  return RunEnding::kNotVerified;
}

std::string_view ReadBackResultName(const ReadBackState& readBack) {
  switch (readBack.result) {
    case ReadBackResult::kVerified: return "verified";
    case ReadBackResult::kVersionsDiffer: return "versions_differ";
    case ReadBackResult::kNoAnswer: return "no_answer";
    case ReadBackResult::kNotRead: break;
  }
  return {};
}

std::string ReadBackReportLine(const ReadBackState& readBack) {
  std::string line(kReportPrefix);
  if (readBack.alreadyUpgraded) line += "already ";
  line += ReadBackResultName(readBack);
  if (readBack.result != ReadBackResult::kNoAnswer) {
    const DeviceIdentity& device = readBack.identity;
    // Appended piece by piece: "literal" + string trips GCC 12's -Wrestrict
    // false positive at -O3.
    line += ' ';
    line += VersionText(device.softwareMajor, device.softwareMinor);
    line += ' ';
    line += VersionText(device.bootLoaderMajor, device.bootLoaderMinor);
  }
  return line;
}

std::optional<ReadBackReport> ParseReadBackReport(std::string_view line) {
  while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
  if (!line.starts_with(kReportPrefix)) return std::nullopt;
  line.remove_prefix(kReportPrefix.size());
  ReadBackReport report;
  constexpr std::string_view kAlready = "already ";
  if (line.starts_with(kAlready)) {
    report.alreadyUpgraded = true;
    line.remove_prefix(kAlready.size());
  }
  const size_t resultEnd = line.find(' ');
  const std::string_view result = line.substr(0, resultEnd);
  if (result == "no_answer") return resultEnd == std::string_view::npos ? std::optional(report) : std::nullopt;
  if (result != "verified" && result != "versions_differ") return std::nullopt;
  if (resultEnd == std::string_view::npos) return std::nullopt;
  const std::string_view versions = line.substr(resultEnd + 1);
  const size_t gap = versions.find(' ');
  if (gap == std::string_view::npos || gap == 0 || gap + 1 >= versions.size()) return std::nullopt;
  report.answered = true;
  report.verified = result == "verified";
  report.software = versions.substr(0, gap);
  report.bootLoader = versions.substr(gap + 1);
  return report;
}

std::vector<std::string> ReadBackArguments(const ReadBackOptions& options) {
  std::vector<std::string> arguments;
  if (options.verify) {
    arguments.insert(arguments.end(), {"--verify", "--verify-within", std::to_string(options.verifyWithinSeconds)});
  }
  if (options.skipCurrent) arguments.emplace_back("--skip-current");
  if (!options.upgradedHere.empty()) {
    std::string serials;
    for (const uint32_t serial : options.upgradedHere) {
      if (!serials.empty()) serials += ',';
      serials += SerialNumberText(serial);
    }
    arguments.insert(arguments.end(), {"--upgraded-here", serials});
  }
  return arguments;
}

std::optional<uint32_t> ParseSerialText(std::string_view text) {
  if (text.starts_with("ZR-")) text.remove_prefix(3);
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool upper = c >= 'A' && c <= 'F';
    const bool lower = c >= 'a' && c <= 'f';
    if (!digit && !upper && !lower) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(digit ? c - '0' : upper ? c - 'A' + 10 : c - 'a' + 10);
  }
  return value;
}

}  // namespace zr90
