// The device runs' command lines and log names, and the survey's line.
#include "fleet/device_survey.h"

#include <algorithm>

#include "ui/device_text.h"

namespace zr90 {
namespace {

bool FileNameSafe(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Drops a leading "\\.\" or "/dev/" only when a name remains after it, then turns every character
// outside A-Z, a-z, 0-9, '-', '.', '_' into '_', so "/dev/ttyUSB0" gives "ttyUSB0" and "\\.\COM3"
// gives "COM3".
std::string PortTag(std::string_view portName) {
  for (std::string_view prefix : {"\\\\.\\", "/dev/"}) {
    if (portName.starts_with(prefix) && portName.size() > prefix.size()) portName.remove_prefix(prefix.size());
  }
  std::string tag(portName);
  std::replace_if(tag.begin(), tag.end(), [](char c) { return !FileNameSafe(c); }, '_');
  return tag;
}

std::string NeedsText(const SurveyedIdentity& identity) {
  // Both needs are tested first; otherwise the single checks below would report only the software.
  if (identity.softwareNeeded && identity.bootLoaderNeeded) return "needs software and BootLoader";
  if (identity.softwareNeeded) return "needs software";
  if (identity.bootLoaderNeeded) return "needs BootLoader";
  return "up to date, needs nothing";
}

}  // namespace

std::string DeviceLogPath(std::string_view logOption, std::string_view portName) {
  std::string_view folder;
  // The folder stays empty unless the option holds a slash or backslash, so the default log lands
  // in the working directory.
  std::string_view name = logOption.empty() ? std::string_view("Log.txt") : logOption;
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) {
    folder = name.substr(0, slash + 1);
    name.remove_prefix(slash + 1);
  }
  const size_t dot = name.find_last_of('.');
  // A leading dot is not an extension: ".log" keeps its whole name as stem and becomes ".log-TAG".
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  // The extension keeps its dot, so --log logs/run.log on /dev/ttyUSB0 gives
  // "logs/run-ttyUSB0.log".
  const std::string_view extension = stem.size() == name.size() ? std::string_view() : name.substr(stem.size());
  return std::string(folder) + std::string(stem) + "-" + PortTag(portName) + std::string(extension);
}

std::vector<std::string> DeviceRunArguments(const DeviceRunCommand& command) {
  // "--batch" comes first and the read-back options come last, after the port, log and report.
  std::vector<std::string> arguments{"--batch"};
  if (command.answerYes) arguments.push_back("--yes");
  arguments.push_back("--report-identity");
  if (command.reportProgress) arguments.push_back("--report-progress");
  arguments.insert(arguments.end(), {"--port", command.portPath, "--log", command.logPath});
  if (!command.reportPath.empty()) arguments.insert(arguments.end(), {"--report", command.reportPath});
  arguments.insert(arguments.end(), command.readBack.begin(), command.readBack.end());
  return arguments;
}

std::string SurveyLine(std::string_view portName, const SurveyedIdentity& identity) {
  return std::string(portName) + ": " + SerialNumberText(identity.serialNumber) + ", software " +
         VersionText(identity.softwareMajor, identity.softwareMinor) + ", BootLoader " +
         VersionText(identity.bootLoaderMajor, identity.bootLoaderMinor) + ": " + NeedsText(identity) + "\n";
}

}  // namespace zr90
