// The serial number's and a version's text.
#include "ui/device_text.h"

#include <cstdio>

namespace zr90 {

std::string SerialNumberText(uint32_t serialNumber) {
  char text[16];
  std::snprintf(text, sizeof text, "ZR-%08X", static_cast<unsigned>(serialNumber));
  return text;
}

std::string VersionText(uint32_t major, uint32_t minor) { return std::to_string(major) + "." + std::to_string(minor); }

}  // namespace zr90
