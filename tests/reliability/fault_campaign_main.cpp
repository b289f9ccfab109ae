// zr90-fault-campaign: runs the whole upgrade in-process once per planned
// fault and prints the summary; exits 1 when any run broke an invariant.
//
//   zr90-fault-campaign            quick sample: one byte per exchange and fault kind
//   zr90-fault-campaign --full     every byte of every exchange, every kind
//   zr90-fault-campaign --show N   run N of the plan with its conversation and console
//   zr90-fault-campaign --single   one clean run per generation (for Valgrind)
//   zr90-fault-campaign --write-corpus DIR   the device's side of clean runs, as fuzzer seeds
//   --versions-after session|blocks|never, --boot-busy-ms N, --restart-ms N: what the simulated
//   device does after an upgrade, in every run
//   --verify: every run is a batch run that reads the device back after a complete upgrade
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

#include "tests/reliability/device_stream.h"
#include "tests/reliability/fault_campaign.h"

namespace {

using namespace zr90::reliability;

constexpr int kRealSecondsPerRunLimit = 120;

std::atomic<int64_t> gCaseStartedMs{-1};
std::atomic<size_t> gCaseIndex{0};

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A run that spins without moving virtual time would hold the campaign for
// ever; name it and stop.
void StartWatchdog(const std::vector<CampaignCase>& cases) {
  std::thread([&cases] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      const int64_t started = gCaseStartedMs.load();
      if (started >= 0 && SteadyMs() - started > kRealSecondsPerRunLimit * 1000) {
        const size_t index = gCaseIndex.load();
        std::fprintf(stderr, "run %zu takes more than %d s of real time: %s\n", index, kRealSecondsPerRunLimit,
                     index < cases.size() ? Describe(cases[index]).c_str() : "reference run");
        std::fflush(stderr);
        _exit(3);
      }
    }
  }).detach();
}

// A clean run of each scenario must succeed and speak exactly the bytes the
// exchange map expects, or the plan would fault the wrong bytes.
bool CheckReferences(const std::vector<Scenario>& scenarios) {
  bool good = true;
  for (const Scenario& scenario : scenarios) {
    const CaseResult result = RunCase({&scenario, std::nullopt, ""});
    const ExchangeMap map = MapExchanges(scenario);
    // A device that never reports its new versions cannot be verified.
    const bool neverVerified = scenario.verify && scenario.after.versionsAfter == zr90::sim::VersionsAfter::Never;
    const Ending clean = neverVerified ? Ending::NotVerified : Ending::UpgradeDone;
    if (result.judgement.ending != clean || !result.judgement.violations.empty() ||
        result.difference != Difference::None || result.toDeviceBytes != map.toDevice.size() ||
        result.toToolBytes != map.toTool.size()) {
      std::fprintf(stderr, "reference run \"%s\" is not clean: %s, %zu violations, %llu/%zu bytes to the device, "
                   "%llu/%zu to the tool\n", scenario.name.c_str(), EndingName(result.judgement.ending),
                   result.judgement.violations.size(), static_cast<unsigned long long>(result.toDeviceBytes),
                   map.toDevice.size(), static_cast<unsigned long long>(result.toToolBytes), map.toTool.size());
      for (const std::string& v : result.judgement.violations) std::fprintf(stderr, "  %s\n", v.c_str());
      good = false;
    }
  }
  return good;
}

int WriteCorpus(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::vector<Scenario> scenarios = FullScenarios();
  scenarios.push_back({"up to date", {3, 5}, {1, 4}});
  int written = 0;
  for (const Scenario& scenario : scenarios) {
    const CaseResult result = RunCase({&scenario, std::nullopt, ""});
    std::string name;
    for (char c : scenario.name) name += (c == ' ' || c == ',') ? '-' : c;
    while (name.find("--") != std::string::npos) name.erase(name.find("--"), 1);
    for (const bool gone : {false, true}) {
      std::vector<uint8_t> input{StreamOptions('y', gone)};
      input.insert(input.end(), result.toToolStream.begin(), result.toToolStream.end());
      std::ofstream out(dir / (name + (gone ? "-then-gone" : "")), std::ios::binary);
      out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
      ++written;
    }
  }
  // The user declines: the device's side ends after the identity.
  const Scenario declined{"declined", {3, 3}, {1, 3}};
  const CaseResult result = RunCase({&declined, std::nullopt, ""});
  std::vector<uint8_t> input{StreamOptions('n', false)};
  input.insert(input.end(), result.toToolStream.begin(), result.toToolStream.begin() + 22);
  std::ofstream(dir / "declined", std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  std::printf("%d conversations written to %s\n", written + 1, dir.string().c_str());
  return 0;
}

// One planned run in full: its conversation, the device's events, the console.
int ShowCase(const CampaignCase& c) {
  std::string report;
  const CaseResult result = RunCase(c, &report);
  std::printf("%s -> %s\n", Describe(c).c_str(), EndingName(result.judgement.ending));
  for (const std::string& v : result.judgement.violations) std::printf("    %s\n", v.c_str());
  std::fputs(report.c_str(), stdout);
  return result.judgement.violations.empty() ? 0 : 1;
}

int RunSingle() {
  bool good = true;
  for (const Scenario& scenario : CoreScenarios()) {
    const CaseResult result = RunCase({&scenario, std::nullopt, ""});
    const bool clean = result.judgement.ending == Ending::UpgradeDone && result.judgement.violations.empty() &&
                       result.difference == Difference::None;
    std::printf("%s: %s%s\n", scenario.name.c_str(), EndingName(result.judgement.ending), clean ? "" : ", NOT CLEAN");
    good = good && clean;
  }
  return good ? 0 : 1;
}

const char* VersionsAfterName(zr90::sim::VersionsAfter policy) {
  switch (policy) {
    case zr90::sim::VersionsAfter::SessionCompleted: return "session";
    case zr90::sim::VersionsAfter::BlocksAccepted: return "blocks";
    case zr90::sim::VersionsAfter::Never: return "never";
  }
  return "?";
}

bool ParseAfterUpgrade(std::string_view option, const char* value, AfterUpgrade& after) {
  const std::string_view v = value;
  if (option == "--versions-after") {
    if (v == "session") after.versionsAfter = zr90::sim::VersionsAfter::SessionCompleted;
    else if (v == "blocks") after.versionsAfter = zr90::sim::VersionsAfter::BlocksAccepted;
    else if (v == "never") after.versionsAfter = zr90::sim::VersionsAfter::Never;
    else return false;
    return true;
  }
  const uint64_t us = std::strtoull(value, nullptr, 10) * 1000;
  if (option == "--boot-busy-ms") after.bootBusyUs = us;
  else if (option == "--restart-ms") after.restartUs = us;
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool full = false;
  bool verbose = false;
  uint64_t seed = 1;
  int64_t showIndex = -1;
  AfterUpgrade after;
  bool verify = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--versions-after" || arg == "--boot-busy-ms" || arg == "--restart-ms") && i + 1 < argc &&
        ParseAfterUpgrade(arg, argv[i + 1], after)) {
      ++i;
    } else if (arg == "--verify") {
      verify = true;
    } else if (arg == "--full") {
      full = true;
    } else if (arg == "--quick") {
      full = false;
    } else if (arg == "--verbose") {
      verbose = true;
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--show" && i + 1 < argc) {
      showIndex = std::strtoll(argv[++i], nullptr, 10);
    } else if (arg == "--single") {
      return RunSingle();
    } else if (arg == "--write-corpus" && i + 1 < argc) {
      return WriteCorpus(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: zr90-fault-campaign [--quick | --full] [--seed N] [--verbose | --show N] [--verify]\n"
                   "           [--versions-after session|blocks|never] [--boot-busy-ms N] [--restart-ms N]\n"
                   "       zr90-fault-campaign --single | --write-corpus DIR\n");
      return 2;
    }
  }

  std::vector<Scenario> scenarios = full ? FullScenarios() : CoreScenarios();
  for (Scenario& scenario : scenarios) {
    scenario.after = after;
    scenario.verify = verify;
  }
  std::vector<CampaignCase> cases = PlanCases(scenarios, full, seed);
  // Fault-free runs, also paced as a real line would at 115200 baud: no
  // alarm may come of them.
  std::vector<Scenario> paced = scenarios;
  for (Scenario& scenario : paced) {
    scenario.name += ", paced at 115200 baud";
    scenario.baud = 115200;
  }
  for (const Scenario& scenario : scenarios) cases.push_back({&scenario, std::nullopt, ""});
  for (const Scenario& scenario : paced) cases.push_back({&scenario, std::nullopt, ""});
  if (showIndex >= 0) {
    if (static_cast<size_t>(showIndex) >= cases.size()) return 2;
    return ShowCase(cases[static_cast<size_t>(showIndex)]);
  }
  StartWatchdog(cases);
  gCaseIndex = cases.size();
  gCaseStartedMs = SteadyMs();
  if (!CheckReferences(scenarios)) return 2;

  const int64_t startedMs = SteadyMs();
  Summary summary;
  for (size_t i = 0; i < cases.size(); ++i) {
    gCaseIndex = i;
    gCaseStartedMs = SteadyMs();
    const CaseResult result = RunCase(cases[i]);
    summary.Add(cases[i], result);
    if (verbose || !result.judgement.violations.empty()) {
      std::printf("[%zu] %s -> %s%s\n", i, Describe(cases[i]).c_str(), EndingName(result.judgement.ending),
                  result.judgement.violations.empty() ? "" : " VIOLATION");
      for (const std::string& v : result.judgement.violations) std::printf("    %s\n", v.c_str());
    }
    if (full && (i + 1) % 5000 == 0) {
      std::fprintf(stderr, "%zu of %zu runs\n", i + 1, cases.size());
    }
  }
  gCaseStartedMs = -1;
  const double seconds = static_cast<double>(SteadyMs() - startedMs) / 1000.0;
  char title[240];
  std::snprintf(title, sizeof title, "zr90 fault campaign (%s%s, seed %llu, versions after %s, busy %llu ms, restart %llu ms): "
                "%zu scenarios, %.1f s", full ? "full" : "quick", verify ? ", --verify" : "",
                static_cast<unsigned long long>(seed), VersionsAfterName(after.versionsAfter),
                static_cast<unsigned long long>(after.bootBusyUs / 1000),
                static_cast<unsigned long long>(after.restartUs / 1000), scenarios.size(), seconds);
  std::fputs(summary.Text(title).c_str(), stdout);
  return summary.violations == 0 ? 0 : 1;
}
