// --station: a factory station. It watches the port list and starts a batch
// run of this program (the same code path as a single run) on each port as
// it appears, in parallel with the runs already going, prints a line per
// device as its run ends with a running tally, and on Ctrl-C or SIGTERM lets
// the runs in progress finish (a second one interrupts them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/new_file.h"
#include "base/port_list.h"
#include "base/stop_requests.h"
#include "base/upgrade_state.h"
#include "fleet/station_view.h"

namespace zr90 {

struct UpgradeState;
class ChildProcesses;

/// What the station takes from the command line.
struct StationOptions {
  std::string logPath;      // --log: each run's log is named after it
  std::string reportPath;   // --report: each run appends its record
  bool portsGiven = false;  // --port: the given paths are watched, not the system's list
  size_t maxRuns = SIZE_MAX;  // --max-runs, or what the system's limits allow
  ReadBackOptions readBack;  // --verify, --verify-within, --skip-current for each run
  uint32_t rememberMs = 3'600'000;  // --remember: a unit upgraded here this lately is read back
};

/// The given --port paths, each listed only while it exists (a station's
/// port may come and go), named by their short names.
class PresentPortLister final : public PortLister {
 public:
  PresentPortLister(PortLister& given, std::function<bool(const std::string& path)> present)
      : given_(given), present_(std::move(present)) {}
  std::vector<ListedPort> ListPorts() override;
  SearchStart SearchFrom() const override { return given_.SearchFrom(); }

 private:
  PortLister& given_;
  std::function<bool(const std::string& path)> present_;
};

struct StationServices {
  ChildProcesses& children;
  PortLister& ports;  // the ports present now, read afresh on every call
  StopRequests& stops;
  std::function<std::string()> timeTag;  // the UTC time in log names, e.g. 20261215T054501Z
  std::function<NewFile(const std::string& path)> createLog;  // a new, empty log only where none is
  std::function<ScreenSize()> screen = {};  // the terminal's size for the live view; none elsewhere
};

/// Watches the ports until stopped; returns the exit status: 0 when every
/// device ended up to date, otherwise the highest status of the devices.
int RunStation(UpgradeState& state, const StationOptions& options, StationServices& services);

/// A port's name in the station's lines and log names: the last part of its
/// path (/dev/ttyACM3 is ttyACM3, \\.\COM7 is COM7).
std::string ShortPortName(std::string_view path);

/// "20261215T054501Z": a UTC time as it goes into a file name.
std::string UtcTimeTag();

}  // namespace zr90
