// The per-device log names and the texts of --all-devices.
#include "fleet/device_survey.h"

#include <algorithm>
#include <cstdio>


namespace zr90 {
namespace {

bool FileNameSafe(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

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

std::string DeviceLogPath(std::string_view logOption, std::string_view portName) {
  std::string_view folder;
  std::string_view name = logOption.empty() ? std::string_view("Log.txt") : logOption;
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) {
    folder = name.substr(0, slash + 1);
    name.remove_prefix(slash + 1);
  }
  const size_t dot = name.find_last_of('.');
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

}  // namespace zr90
