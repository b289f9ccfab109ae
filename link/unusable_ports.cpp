// Why each port could not be used, as a technician reads it after the failure
// screen. Permission denied names a group to join only when that group may
// read and write the node; otherwise only an administrator can help.
#include "link/unusable_ports.h"

#include <algorithm>
#include <cstdio>

#include "base/upgrade_state.h"
#include "ui/catalogue.h"
#include "ui/output.h"

namespace zr90 {
namespace {

// Bytes below 0x20 and DEL count as control; bytes from 0x80 up pass through unchanged.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Asks the opener which group to join and makes that name printable too; an empty answer means no
// group would help, so the administrator line is printed instead. The hint format takes the group
// name twice.
void PrintDenied(UpgradeState& state, const LanguageTexts& texts, const UnusablePort& port, const char* shown) {
  const std::string group = PrintableName(state.platform.opener->GroupToJoin(port.path));
  if (group.empty()) {
    PrintMessageFormatted(state, texts.permissionAskAdministratorFormat.data(), shown);
  } else {
    PrintMessageFormatted(state, texts.permissionHintFormat.data(), shown, group.c_str(), group.c_str());
  }
}

// Turns the noted reason into one line in the run's language; only SetupFailed and the generic
// failure also print the system's error code.
void PrintUnusablePort(UpgradeState& state, const UnusablePort& port) {
  const LanguageTexts& texts = TextsFor(state.output.Language);
  const std::string shownPath = PrintableName(port.path);
  const char* shown = shownPath.c_str();
  const unsigned code = port.systemError;
  switch (port.reason) {
    case OpenError::NotFound:
      PrintMessageFormatted(state, texts.portMissingFormat.data(), shown);
      return;
    case OpenError::NotSerial:
      PrintMessageFormatted(state, texts.portNotSerialFormat.data(), shown);
      return;
    case OpenError::PermissionDenied:
      PrintDenied(state, texts, port, shown);
      return;
    case OpenError::Busy:
      PrintMessageFormatted(state, texts.portInUseFormat.data(), shown);
      return;
    case OpenError::SetupFailed:
      PrintMessageFormatted(state, texts.portSetupFailedFormat.data(), shown, code);
      return;
    case OpenError::None:
    case OpenError::Other:
      PrintMessageFormatted(state, texts.portOpenFailedFormat.data(), shown, code);
      return;
  }
}

}  // namespace

// A success drops the port's entry, while a failure overwrites it in place, so the port keeps the
// position of its first failure. Example: Busy, then NotFound, leaves one entry, now NotFound,
// still where Busy was.
void NoteOpenOutcome(UpgradeState& state, const std::string& path, OpenError reason, uint32_t systemError) {
  std::vector<UnusablePort>& noted = state.link.unusablePorts;
  const auto entry =
      std::find_if(noted.begin(), noted.end(), [&path](const UnusablePort& port) { return port.path == path; });
  if (reason == OpenError::None) {
    if (entry != noted.end()) noted.erase(entry);
    return;
  }
  // A failed open also takes the port out of the unanswered list, so it is not printed there as
  // well.
  std::erase_if(state.link.unansweredPorts, [&path](const UnansweredPort& port) { return port.path == path; });
  if (entry != noted.end()) {
    *entry = {path, reason, systemError};
  } else {
    noted.push_back({path, reason, systemError});
  }
}

// A repeat only updates the flag, so the port keeps the position of its first try.
void NoteUnanswered(UpgradeState& state, const std::string& path, bool somethingAnswered) {
  std::vector<UnansweredPort>& noted = state.link.unansweredPorts;
  const auto entry =
      std::find_if(noted.begin(), noted.end(), [&path](const UnansweredPort& port) { return port.path == path; });
  if (entry != noted.end()) {
    entry->somethingAnswered = somethingAnswered;
  } else {
    noted.push_back({path, somethingAnswered});
  }
}

void PrintTriedPorts(UpgradeState& state) {
  for (const UnusablePort& port : state.link.unusablePorts) PrintUnusablePort(state, port);
  const LanguageTexts& texts = TextsFor(state.output.Language);
  for (const UnansweredPort& port : state.link.unansweredPorts) {
    const std::string shown = PrintableName(port.path);
    PrintMessageFormatted(state, (port.somethingAnswered ? texts.portOtherAnswerFormat : texts.portSilentFormat).data(),
                          shown.c_str());
  }
}

std::string PrintableName(std::string_view name) {
  std::string shown;
  for (const char c : name) {
    // The limit is checked before each character is added. A 250-character plain name becomes 200
    // characters plus "...", and one of exactly 200 gets no "...". An escape added at size 199 can
    // reach 203 before the cut.
    if (shown.size() >= kShownPathLimit) {
      shown += "...";
      break;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (!IsControl(byte)) {
      shown += c;
      continue;
    }
    // The buffer holds backslash, x, two hex digits and the terminating zero.
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    shown += escaped;
  }
  return shown;
}

}  // namespace zr90
