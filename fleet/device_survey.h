// What --all-devices and --station need beside the single run: each device
// run's command line and log name, and the survey's line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "upgrade/parent_report.h"

namespace zr90 {

/// The run log of the device on this port: Log-TAG.txt in the working
/// directory, or NAME-TAG.EXT beside --log NAME.EXT, where TAG is the port's
/// name in characters that any file system takes.
std::string DeviceLogPath(std::string_view logOption, std::string_view portName);

/// What one device's run is told: a batch run on its port alone, with its
/// own log, that tells its identity (and its phases) on standard error; with
/// --yes it answers the question itself; with a report path it appends its
/// record there.
struct DeviceRunCommand {
  std::string portPath;
  std::string logPath;
  std::string reportPath;  // empty: no record
  bool answerYes = false;
  bool reportProgress = false;  // a station's run also tells its percentage, for the live view
  std::vector<std::string> readBack;  // the read-back's options (upgrade/read_back.h), last
};

/// The device run's arguments, the program's name left out.
std::vector<std::string> DeviceRunArguments(const DeviceRunCommand& command);

/// "ttyUSB0: ZR-0012ABCD, software 3.3, BootLoader 1.2: needs software"
std::string SurveyLine(std::string_view portName, const SurveyedIdentity& identity);

}  // namespace zr90
