// Faults and device settings written as text ("wrong-sum=spi:2,3"), for the
// zr90-sim command line and for scripts that drive it.
#pragma once

#include <string>
#include <string_view>

#include "sim/device_model.h"

namespace zr90::sim {

/// Applies one NAME[=ARG] fault to the configuration. On a bad spec returns
/// false and says why in error.
bool ApplyFaultSpec(std::string_view spec, DeviceConfig& config, std::string& error);

/// The list of fault names with their arguments, for --help.
std::string_view FaultSpecHelp();

/// "M.m" with a 24-bit major and an 8-bit minor number.
bool ParseVersion(std::string_view text, Version& version);

/// Hexadecimal digits, two per byte ("55AA98").
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>& bytes);

/// A decimal number (or hexadecimal with 0x).
bool ParseNumber(std::string_view text, uint64_t& value);

}  // namespace zr90::sim
