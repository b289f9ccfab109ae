// What --all-devices needs beside the single run: the per-device log name
// and the lines of the survey, the endings and the summary.
#pragma once

#include <string>
#include <string_view>

#include "upgrade/identity_report.h"

namespace zr90 {

/// The run log of the device on this port: Log-TAG.txt in the working
/// directory, or NAME-TAG.EXT beside --log NAME.EXT, where TAG is the port's
/// name in characters that any file system takes.
std::string DeviceLogPath(std::string_view logOption, std::string_view portName);

/// "ttyUSB0: ZR-0012ABCD, software 3.3, BootLoader 1.2: needs software"
std::string SurveyLine(std::string_view portName, const SurveyedIdentity& identity);

}  // namespace zr90
