// The identity line of each device's run, the per-device log names and the
// texts of --all-devices.
#include "app/device_survey.h"

#include <algorithm>
#include <cstdio>

#include "base/upgrade_state.h"
#include "app/version_report.h"

namespace zr90 {
namespace {

// Both the writer and the reader of the identity line use this prefix, which keeps their formats
// matched.
constexpr std::string_view kIdentityTag = "zr90-identity";

// Only ASCII letters, digits, '-', '.' and '_' count as safe.
bool FileNameSafe(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Each prefix is removed at most once, and only when something would remain. "/dev/ttyUSB0"
// becomes "ttyUSB0", and "\\.\COM12" becomes "COM12". Separators that remain are replaced, so
// "/dev/serial/by-id/x" becomes "serial_by-id_x".
std::string PortTag(std::string_view portName) {
  for (std::string_view prefix : {"\\\\.\\", "/dev/"}) {
    if (portName.starts_with(prefix) && portName.size() > prefix.size()) portName.remove_prefix(prefix.size());
  }
  std::string tag(portName);
  std::replace_if(tag.begin(), tag.end(), [](char c) { return !FileNameSafe(c); }, '_');
  return tag;
}

std::string NeedsText(const SurveyedIdentity& identity) {
  if (identity.softwareNeeded && identity.bootLoaderNeeded) return "needs software and BootLoader";
  if (identity.softwareNeeded) return "needs software";
  if (identity.bootLoaderNeeded) return "needs BootLoader";
  return "up to date, needs nothing";
}

}  // namespace

std::string IdentityReportLine(UpgradeState& state) {
  // CompareVersions runs first so that the two needed flags match the versions being printed.
  CompareVersions(state);
  const DeviceIdentity& device = state.deviceIdentity;
  char line[128];
  // The serial is printed as 8 hexadecimal digits and the flags as 0 or 1. For example serial
  // 0x0012ABCD, software 3.3, BootLoader 1.2, needing software only, gives "zr90-identity 0012ABCD
  // 3.3 1.2 1 0".
  std::snprintf(line, sizeof line, "%.*s %08X %u.%u %u.%u %d %d\n", static_cast<int>(kIdentityTag.size()),
                kIdentityTag.data(), static_cast<unsigned>(device.serialNumber),
                static_cast<unsigned>(device.softwareMajor), static_cast<unsigned>(device.softwareMinor),
                static_cast<unsigned>(device.bootLoaderMajor), static_cast<unsigned>(device.bootLoaderMinor),
                state.softwareUpdateNeeded, state.bootLoaderUpdateNeeded);
  return line;
}

std::optional<SurveyedIdentity> ParseIdentityReport(std::string_view line) {
  if (!line.starts_with(kIdentityTag)) return std::nullopt;
  // The text is copied into a std::string because sscanf needs a null-terminated string.
  const std::string text(line.substr(kIdentityTag.size()));
  SurveyedIdentity identity;
  unsigned serial = 0, swMajor = 0, swMinor = 0, blMajor = 0, blMinor = 0;
  int swNeeded = 0, blNeeded = 0;
  // All seven fields must be read, or the line is rejected. Text after the last field is ignored,
  // and a flag other than 1 counts as not needed.
  if (std::sscanf(text.c_str(), " %8X %u.%u %u.%u %d %d", &serial, &swMajor, &swMinor, &blMajor, &blMinor,
                  &swNeeded, &blNeeded) != 7) {
    return std::nullopt;
  }
  identity.serialNumber = serial;
  identity.softwareMajor = swMajor;
  identity.softwareMinor = swMinor;
  identity.bootLoaderMajor = blMajor;
  identity.bootLoaderMinor = blMinor;
  identity.softwareNeeded = swNeeded == 1;
  identity.bootLoaderNeeded = blNeeded == 1;
  return identity;
}

void ReportIdentity(UpgradeState& state) {
  const std::string line = IdentityReportLine(state);
  std::fputs(line.c_str(), stderr);
  // Flushing sends the line out at once, before the run goes on to its question.
  std::fflush(stderr);
}

// For example "logs/unit.txt" on "/dev/ttyUSB0" gives "logs/unit-ttyUSB0.txt", and an empty option
// gives "Log-ttyUSB0.txt". The folder ends at the last '/' or '\'.
std::string DeviceLogPath(std::string_view logOption, std::string_view portName) {
  std::string_view folder;
  std::string_view name = logOption.empty() ? std::string_view("Log.txt") : logOption;
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) {
    folder = name.substr(0, slash + 1);
    name.remove_prefix(slash + 1);
  }
  const size_t dot = name.find_last_of('.');
  // A name whose only dot comes first, such as ".log", is kept whole as the stem and has no
  // extension, so it gives ".log-TAG".
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string_view extension = stem.size() == name.size() ? std::string_view() : name.substr(stem.size());
  return std::string(folder) + std::string(stem) + "-" + PortTag(portName) + std::string(extension);
}

std::string SurveyLine(std::string_view portName, const SurveyedIdentity& identity) {
  char line[160];
  std::snprintf(line, sizeof line, "%.*s: ZR-%08X, software %u.%u, BootLoader %u.%u: %s\n",
                static_cast<int>(portName.size()), portName.data(), static_cast<unsigned>(identity.serialNumber),
                static_cast<unsigned>(identity.softwareMajor), static_cast<unsigned>(identity.softwareMinor),
                static_cast<unsigned>(identity.bootLoaderMajor), static_cast<unsigned>(identity.bootLoaderMinor),
                NeedsText(identity).c_str());
  return line;
}

// Any status not listed, including a negative one, is described as "ended abnormally". 130 and 143
// follow the shell convention of 128 plus the signal number, for SIGINT (2) and SIGTERM (15).
std::string_view StatusMeaning(int exitStatus) {
  switch (exitStatus) {
    case 0: return "up to date";
    case 1: return "phase failed, upgrade again";
    case 2: return "usage error";
    case 3: return "no device, or port time-outs not set";
    case 4: return "refused by the device";
    case 5: return "declined";
    case 130: return "interrupted";
    case 143: return "ended by SIGTERM";
    default: return "ended abnormally";
  }
}

}  // namespace zr90
