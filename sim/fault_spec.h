// Faults and device settings written as text ("wrong-sum=spi:2,3"), for the
// zr90-sim command line and for scripts that drive it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "sim/device_model.h"

namespace zr90::sim {

/// One --fault option: its name, the form of its argument ("" for none), its
/// help (continuation lines after "\n"), and what it sets. The help and the
/// parser are both made from the one table of these, so they cannot drift.
struct FaultOption {
  std::string_view name;
  std::string_view argument;
  std::string_view help;
  bool (*apply)(std::string_view argument, DeviceFaults& faults);  // false: a bad argument
};

std::span<const FaultOption> FaultOptions();

/// Applies one NAME[=ARG] fault to the configuration. On a bad spec returns
/// false and says why in error.
bool ApplyFaultSpec(std::string_view spec, DeviceConfig& config, std::string& error);

/// The list of fault names with their arguments, for --help.
std::string FaultSpecHelp();

/// One option of the simulated device's identity or behaviour ("--software
/// 3.3"): its name, the form of its value ("" for a switch), its help ("" for
/// one listed elsewhere) and what it sets. zr90-sim's command line, its help
/// and the page's simulated ZR90 all read this one table.
struct DeviceOption {
  std::string_view name;
  std::string_view argument;
  std::string_view help;
  bool (*apply)(std::string_view argument, DeviceConfig& config);  // false: a bad value
};

std::span<const DeviceOption> DeviceOptions();

/// The option of this name, or nullptr.
const DeviceOption* FindDeviceOption(std::string_view name);

/// Applies options as words ("--software", "3.3", "--fault", "echo-refuse").
/// On an unknown option or a bad value returns false and says why in error.
bool ApplyDeviceOptions(std::span<const std::string_view> words, DeviceConfig& config, std::string& error);

/// The device options with their values and help, for --help.
std::string DeviceOptionHelp();

/// "M.m" with a 24-bit major and an 8-bit minor number.
bool ParseVersion(std::string_view text, Version& version);

/// Hexadecimal digits, two per byte ("55AA98").
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>& bytes);

/// A decimal number (or hexadecimal with 0x).
bool ParseNumber(std::string_view text, uint64_t& value);

}  // namespace zr90::sim
