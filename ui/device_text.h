// How a device's serial number and a version are written wherever the tool
// names them outside the version report's own lines: the survey, the
// summaries, the station's lines, the run record and --version.
#pragma once

#include <cstdint>
#include <string>

namespace zr90 {

/// "ZR-0012ABCD": eight upper-case hexadecimal digits, leading zeros kept.
std::string SerialNumberText(uint32_t serialNumber);

/// "3.4", "4660.12": both numbers in decimal, the minor one not padded.
std::string VersionText(uint32_t major, uint32_t minor);

}  // namespace zr90
