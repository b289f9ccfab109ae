// --all-devices: every listed port gets its own batch run of this program
// (the same code path as a single run), the runs report their devices, one
// question is asked for all, and the runs upgrade their devices in parallel.
#pragma once

#include <string>
#include <vector>

namespace zr90 {

struct UpgradeState;
class ChildProcesses;

/// What the many-device run takes from the command line.
struct AllDevicesOptions {
  std::string logPath;     // --log: each device's log is named after it
  std::string reportPath;  // --report: each device's run appends its record
  bool portsNamed = false;    // --port chose the ports: each gets a summary row
  std::vector<std::string> runArguments;  // passed on to each device's run (--verify...)
};

/// Runs the survey, the question and the parallel upgrades; returns the
/// exit status (2 when there is no port to search).
int RunAllDevices(UpgradeState& console, const AllDevicesOptions& options, ChildProcesses& children);

}  // namespace zr90
