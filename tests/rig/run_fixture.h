// Running a whole upgrade in-process against the simulated ZR90 on the
// virtual clock, and what came of it: how the run ended, the console, the
// run log, the bytes on the wire.
#pragma once

#include <string>
#include <vector>

#include "upgrade/upgrade.h"
#include "handshake/identity.h"
#include "link/discovery.h"
#include "link/link.h"
#include "link/protocol_bytes.h"
#include "tests/rig/test_rig.h"

namespace zr90::testing {

struct RunOutcome {
  bool endlessWait = false;  // ended in the wait after a fatal error
  int exitCode = -1;         // RunUpgrade's result when it returned
  std::string console;
  std::string log;
};

/// A run past the rig's cap on virtual time is left to throw
/// VirtualTimeExhausted, which fails the test that started it.
inline RunOutcome RunWholeUpgrade(sim::TestRig& rig) {
  RunOutcome outcome;
  try {
    outcome.exitCode = RunUpgrade(rig.state);
  } catch (const sim::EndlessWait&) {
    outcome.endlessWait = true;
  }
  outcome.console = rig.console.Output();
  outcome.log = rig.LogText();
  return outcome;
}

/// How far StartRunUpTo takes a run before a test's own steps.
enum class RunStage {
  Prepared,     // the run log, the language and its messages, the limits armed
  DeviceFound,  // and the port search done
  AnsweredYes,  // and the echo check, the identity read and the user's yes sent
};

/// Takes the run as the driver does up to the stage, with virtual time capped
/// at limitUs from now. Once the device is found the console is cleared, so
/// that the test sees only what follows.
inline void StartRunUpTo(sim::TestRig& rig, RunStage stage, uint64_t limitUs = 600'000'000) {
  PrepareRun(rig.state);
  rig.clock.SetTimeLimitUs(rig.clock.NowUs() + limitUs);
  if (stage == RunStage::Prepared) return;
  // A step that fails ends here as the run would: in the endless wait.
  if (!FindDevicePort(rig.state)) rig.clock.WaitWithoutEnd();
  if (stage == RunStage::AnsweredYes) {
    if (!EchoCheck(rig.state) || !ReadDeviceIdentity(rig.state)) rig.clock.WaitWithoutEnd();
    SendCommand(rig.state, BYTE_OK);
  }
  rig.console.ClearOutput();
}

/// The run log from the line after the search's dots on.
inline std::string LogAfterSearch(const sim::TestRig& rig) {
  const std::string log = rig.LogText();
  const size_t end = log.find_first_not_of('.', log.find('\n') + 1);
  return end == std::string::npos ? std::string() : log.substr(end);
}

inline sim::TestRigOptions DeviceWith(sim::Version software, sim::Version bootLoader) {
  sim::TestRigOptions options;
  options.device.software = software;
  options.device.bootLoader = bootLoader;
  options.device.spiEraseUs = 3'000'000;
  options.device.bootEraseUs = 2'000'000;
  return options;
}

/// Where a text stands in another, or npos.
inline size_t Find(const std::string& haystack, const std::string& needle) { return haystack.find(needle); }

inline std::vector<uint8_t> Bytes(std::span<const uint8_t> span) { return {span.begin(), span.end()}; }

}  // namespace zr90::testing
