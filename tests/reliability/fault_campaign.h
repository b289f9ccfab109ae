// The fault campaign: whole upgrades in-process against the simulated ZR90 on
// the virtual clock, each with one link fault at a chosen byte of the
// conversation, each judged by invariants (an allowed ending, no success
// over a different image except where the protocol carries no sum, a log
// equal to the console's logged part, guarded waits within their limits).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/device_model.h"
#include "tests/rig/sim_port.h"
#include "tests/reliability/run_record.h"

namespace zr90::reliability {

/// What the simulated device does after an upgrade (zr90-sim's settings of
/// the same names).
struct AfterUpgrade {
  sim::VersionsAfter versionsAfter = sim::VersionsAfter::SessionCompleted;
  uint64_t bootBusyUs = 0;
  uint64_t restartUs = 0;
};

struct Scenario {
  Scenario(std::string title, sim::Version softwareBefore, sim::Version bootLoaderBefore)
      : name(std::move(title)), software(softwareBefore), bootLoader(bootLoaderBefore) {}
  std::string name;
  sim::Version software;
  sim::Version bootLoader;
  uint32_t baud = 0;  // 0: no pacing
  AfterUpgrade after;
  // A batch run that reads the device back after a complete upgrade (the
  // tool's --batch --verify); otherwise the default run.
  bool verify = false;
};

/// Both generations with every phase needed.
std::vector<Scenario> CoreScenarios();
/// The core ones plus runs with one phase group skipped.
std::vector<Scenario> FullScenarios();

/// The exchange each byte of a clean run belongs to, per direction, in
/// order ("spi.block", "auth.challenge", ...).
struct ExchangeMap {
  std::vector<std::string> toDevice;
  std::vector<std::string> toTool;
};

/// Where the device holds a different image than the tool carries, for a
/// run that the tool reported as done.
enum class Difference {
  None,
  FramingOnly,     // images right, a closing byte never arrived as sent
  BlindSpot,       // only where the protocol has no sum (byte-wise data, headers)
  LostStep,        // the device lost step at a byte it never answers, and an
                   // 8-bit sum could not tell (generation 1, App phase)
  Checked,         // where a sum or an echo should have caught it
};

struct CaseResult {
  Judgement judgement;
  Difference difference = Difference::None;
  std::string differenceWhere;
  // Reported done while the device did not finish, or does not hold the
  // carried version of every image it needed: why, by class; empty when it
  // does (or the run did not report done).
  std::string unfinished;
  std::string unfinishedWhere;
  // Not verified when read back while the device did not finish or lacks an
  // image it needed: the class, as for unfinished (the read-back caught it).
  std::string caught;
  // A phase failed because the device answered out of step, or the run
  // ended not verified, although the device finished and holds every image
  // it needed: a false alarm, named by what raised it (empty: none).
  std::string falseAlarm;
  // Declined or nothing to update on versions the device did not report,
  // with the whole identity arrived: a byte of it changed (or one more put
  // in) on the way, where the reply carries no sum.
  bool identityChanged = false;
  uint64_t virtualUs = 0;
  uint64_t toDeviceBytes = 0;
  uint64_t toToolBytes = 0;
  std::vector<uint8_t> toToolStream;  // what the tool read, in order
};

struct CampaignCase {
  const Scenario* scenario = nullptr;
  std::optional<sim::LinkFault> fault;
  std::string exchange;  // label of the faulted byte
};

/// The labels of a clean run of this scenario, from the image set and the
/// protocol (checked against a recorded clean run by the campaign).
ExchangeMap MapExchanges(const Scenario& scenario);

/// Runs one case; with report, also writes the conversation, the device's
/// events and the console there.
CaseResult RunCase(const CampaignCase& c, std::string* report = nullptr);

const char* KindName(sim::LinkFaultKind kind);

/// Every byte of every exchange with every fault kind (and, on the short
/// exchanges, a few telling byte values), or one byte per exchange and kind.
std::vector<CampaignCase> PlanCases(const std::vector<Scenario>& scenarios, bool full, uint64_t seed);

struct Summary {
  uint64_t runs = 0;
  uint64_t faultFree = 0;
  std::map<std::string, uint64_t> faultsByKind;
  std::map<std::string, uint64_t> faultsByDirection;
  std::map<std::string, uint64_t> runsByExchange;
  std::array<uint64_t, kEndingCount> endings{};
  uint64_t blindSpots = 0;
  std::map<std::string, uint64_t> blindSpotsWhere;
  uint64_t framingOnly = 0;
  uint64_t lostStep = 0;
  std::map<std::string, uint64_t> lostStepWhere;
  uint64_t identityChanged = 0;
  std::map<std::string, uint64_t> identityChangedWhere;
  uint64_t unfinished = 0;
  std::map<std::string, uint64_t> unfinishedByClass;
  std::map<std::string, uint64_t> unfinishedWhere;
  uint64_t caught = 0;
  std::map<std::string, uint64_t> caughtByClass;
  uint64_t falseAlarms = 0;
  std::map<std::string, uint64_t> falseAlarmsWhere;
  uint64_t violations = 0;
  uint64_t longestVirtualUs = 0;
  std::vector<std::string> violationReports;  // the first few, with their case

  void Add(const CampaignCase& c, const CaseResult& result);
  std::string Text(const std::string& title) const;
};

std::string Describe(const CampaignCase& c);

}  // namespace zr90::reliability
