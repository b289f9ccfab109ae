// The port search. Passes go through the list from the end its lister names
// (a system's list from its last entry to its first, a list the user gave in
// the order given); the list is read afresh after every pass, so a device plugged in
// during the search is found in a later pass. The budget is looked at only
// between passes, on the local clock's minutes and seconds.
#include "link/discovery.h"

#include <array>
#include <cstdio>

#include "base/clock.h"
#include "base/port_list.h"
#include "base/upgrade_state.h"
#include "link/link.h"
#include "link/protocol_bytes.h"
#include "link/unusable_ports.h"
#include "ui/catalogue.h"
#include "ui/output.h"

namespace zr90 {
namespace {

constexpr const char* kFrameLine = "\n========================================================\n";

uint32_t SecondsSince(UpgradeState& state, const LocalMinuteSecond& start) {
  const LocalMinuteSecond now = state.platform.clock->LocalTime();
  return ElapsedLocalSeconds(start.minute, start.second, now.minute, now.second);
}

// One pass over the list in the search's order. True when the device answered.
// A pass that could probe no port (none listed, or none that opens) waits as
// long as one probe may before the next pass: without it, ports that fail at
// once make the search spin on a core and print dots for the whole budget.
bool SearchPass(UpgradeState& state, const std::vector<ListedPort>& ports, SearchStart from) {
  state.link.portOpenFailed = false;
  bool probed = false;
  for (size_t step = 0; step < ports.size(); ++step) {
    const ListedPort& port = ports[SearchIndex(from, ports.size(), step)];
    PrintMessage(state, "..");
    state.link.portHandle = OpenPort(state, port.path, kSearchBaudRate);
    if (state.link.portHandle && !state.link.portOpenFailed) {
      state.link.linkFault = false;
      probed = true;
      if (ProbeDevice(state)) {
        state.link.devicePortPath = port.path;
        return true;
      }
      NoteUnanswered(state, port.path, !state.link.linkFault);
    }
    state.link.portOpenFailed = false;
  }
  if (!probed) state.platform.clock->SleepMs(kProbeReplySeconds * 1000);
  return false;
}

void ShowSearchFailure(UpgradeState& state) {
  const MessageCatalogue& text = *state.output.messages;
  PrintMessageFormatted(state, "%s", kFrameLine);
  PrintMessageFormatted(state, "%s\n\n", text.searchFailed.data());
  for (std::string_view hint : {text.searchHint1, text.searchHint2, text.searchHint3, text.searchHint4}) {
    PrintMessageFormatted(state, "\t%s\n", hint.data());
  }
  PrintMessageFormatted(state, "%s", kFrameLine);
  PrintTriedPorts(state);
}

void ReportTimeoutsFailure(UpgradeState& state) {
  PrintMessageFormatted(state, "SetCommTimeouts fail: %d\n", static_cast<int>(state.link.portHandle->LastErrorCode()));
  // The code is read again: printing the first line may have changed it.
  const int codeNow = static_cast<int>(state.link.portHandle->ErrorCodeNow());
  char again[64];
  std::snprintf(again, sizeof again, "SetCommTimeouts fail: %d\n", codeNow);
  PrintConsoleOnly(state, again);
}

}  // namespace

uint32_t ElapsedLocalSeconds(int startMinute, int startSecond, int nowMinute, int nowSecond) {
  const int start = startMinute * 60 + startSecond;
  const int now = nowMinute * 60 + nowSecond;
  return static_cast<uint32_t>((now - start + 3600) % 3600);
}

std::unique_ptr<SerialPort> OpenPort(UpgradeState& state, const std::string& path, uint32_t baudRate) {
  SerialOpener& opener = *state.platform.opener;
  Clock& clock = *state.platform.clock;
  state.link.portOpenFailed = false;
  OpenResult opened = opener.Open(path);
  if (!opened.port) {
    state.link.portOpenFailed = true;
    NoteOpenOutcome(state, path, opened.error, opened.systemError);
    clock.PauseBriefly();
    return nullptr;
  }
  // Closed and opened again at once, as the device's driver expects a fresh open.
  opened.port.reset();
  state.link.portOpenFailed = false;
  clock.PauseBriefly();
  opened = opener.Open(path);
  if (!opened.port) {
    state.link.portOpenFailed = true;
    NoteOpenOutcome(state, path, opened.error, opened.systemError);
    clock.PauseBriefly();
    return nullptr;
  }
  if (!opened.port->SetTimeouts(kSearchTimeouts) || !opened.port->ConfigureLine(baudRate)) {
    state.link.portOpenFailed = true;
    NoteOpenOutcome(state, path, OpenError::SetupFailed, opened.port->LastErrorCode());
    return nullptr;
  }
  NoteOpenOutcome(state, path, OpenError::None, 0);
  // Whatever an earlier session left in the buffers must not pass for a reply.
  opened.port->DiscardPending();
  return std::move(opened.port);
}

bool ProbeDevice(UpgradeState& state) {
  state.link.linkFault = false;
  SendCommand(state, BYTE_OK);
  if (state.link.linkFault) {
    state.link.portHandle.reset();
    return false;
  }
  std::array<int, 3> reply{};
  for (int& byte : reply) {
    byte = ReadByteWithin(state, kProbeReplySeconds);
    if (state.link.linkFault) {
      state.link.portHandle.reset();
      return false;
    }
  }
  if (reply[0] == HELLO_REPLY[0] && reply[1] == HELLO_REPLY[1] && reply[2] == HELLO_REPLY[2]) return true;
  state.link.portHandle.reset();
  state.platform.clock->PauseBriefly();
  return false;
}

bool FindDevicePort(UpgradeState& state) {
  state.link.portOpenFailed = false;
  state.link.quietErrors = true;
  std::vector<ListedPort> ports = state.platform.ports->ListPorts();
  uint32_t budget = kSecondsPerListedPort * static_cast<uint32_t>(ports.size());
  PrintMessageFormatted(state, "%s.\n", state.output.messages->searchDevice.data());
  const LocalMinuteSecond start = state.platform.clock->LocalTime();
  bool found = false;
  uint32_t elapsed = 0;
  for (;;) {
    found = SearchPass(state, ports, state.platform.ports->SearchFrom());
    elapsed = SecondsSince(state, start);
    if (elapsed > budget || found) break;
    ports = state.platform.ports->ListPorts();
    budget = kSecondsPerListedPort * static_cast<uint32_t>(ports.size());
  }
  if (!found || elapsed > budget) {
    ShowSearchFailure(state);
    return false;
  }
  if (!state.link.portHandle->SetTimeouts(kLinkTimeouts)) {
    ReportTimeoutsFailure(state);
    return false;
  }
  state.link.quietErrors = false;
  return true;
}

}  // namespace zr90
