// Faults and device settings written as text ("wrong-sum=spi:2,3"), for the
// zr90-sim command line and for scripts that drive it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "sim/device_model.h"

namespace zr90::sim {

/// A fault (--fault NAME[=ARG]) or a setting of what the device does after
/// an upgrade (--NAME ARG).
enum class OptionKind { Fault, Setting };

/// One option of the table: its name, the form of its argument ("" for
/// none), its help (continuation lines after "\n"), and what it sets. The
/// help and the parser are both made from the one table of these, so they
/// cannot drift.
struct FaultOption {
  std::string_view name;
  std::string_view argument;
  std::string_view help;
  bool (*apply)(std::string_view argument, DeviceConfig& config);  // false: a bad argument
  OptionKind kind = OptionKind::Fault;
};

std::span<const FaultOption> FaultOptions();

/// Applies one NAME[=ARG] fault to the configuration. On a bad spec returns
/// false and says why in error.
bool ApplyFaultSpec(std::string_view spec, DeviceConfig& config, std::string& error);

/// The list of fault names with their arguments, for --help.
std::string FaultSpecHelp();

/// The settings rows (--NAME ARG), for --help.
std::string DeviceSettingHelp();

/// Applies the setting --name value. known tells whether the table has such
/// a setting; on a bad value returns false and says why in error.
bool ApplyDeviceSetting(std::string_view name, std::string_view value, DeviceConfig& config, std::string& error,
                        bool& known);

/// "M.m" with a 24-bit major and an 8-bit minor number.
bool ParseVersion(std::string_view text, Version& version);

/// Hexadecimal digits, two per byte ("55AA98").
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>& bytes);

/// A decimal number (or hexadecimal with 0x).
bool ParseNumber(std::string_view text, uint64_t& value);

}  // namespace zr90::sim
