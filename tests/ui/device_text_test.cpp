// The serial number's and a version's text, as the survey, the summaries,
// the station, the run record and --version all show them.
#include <gtest/gtest.h>

#include "ui/device_text.h"

namespace zr90 {
namespace {

TEST(DeviceText, SerialNumbersKeepEightUpperCaseDigits) {
  EXPECT_EQ(SerialNumberText(0x0012ABCD), "ZR-0012ABCD");
  EXPECT_EQ(SerialNumberText(0), "ZR-00000000");
  EXPECT_EQ(SerialNumberText(0xFFFFFFFF), "ZR-FFFFFFFF");
}

TEST(DeviceText, VersionsAreDecimalWithTheMinorNumberUnpadded) {
  EXPECT_EQ(VersionText(3, 4), "3.4");
  EXPECT_EQ(VersionText(1, 10), "1.10");   // not 1.1: the device's own numbers
  EXPECT_EQ(VersionText(4660, 5), "4660.5");
  EXPECT_EQ(VersionText(16777215, 255), "16777215.255");  // the 24-bit major in full
}

}  // namespace
}  // namespace zr90
