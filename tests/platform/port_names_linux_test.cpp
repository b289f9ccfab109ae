// Port names longer than a classic 20-character Windows path buffer holds,
// and names with blanks, percent signs and non-ASCII bytes: the Linux list
// passes them on unchanged, the search opens them as listed, and a name is
// only ever printed as a value, never as a format.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/port_list.h"
#include "tests/rig/run_fixture.h"

namespace zr90 {
namespace {

namespace fs = std::filesystem;

// Cover a short name, one longer than a classic Windows path buffer, blanks, printf conversions,
// non-ASCII UTF-8 bytes and a leading dash.
const std::vector<std::string> kOddNames = {
    "ttyACM0",
    "ttyUSB-a-name-much-longer-than-fifteen-characters-7",
    "tty with blanks",
    "tty%s%n%x",
    "tty\xC3\xA9\xE2\x82\xAC",  // UTF-8
    "-ttyLeadingDash",
};

TEST(PortNames, SysfsListPassesLongAndOddNamesOnUnchanged) {
  // mkdtemp rewrites the trailing XXXXXX in place, so the string's own buffer ends up holding the
  // created folder's name.
  std::string pattern = (fs::temp_directory_path() / "zr90-names-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  fs::create_directories(root / "bus" / "usb");
  fs::create_directories(root / "class" / "tty");
  // For each name, build a scratch sysfs tree: a device folder whose subsystem link points at
  // bus/usb, a device link back to itself, and an entry under class/tty.
  for (const std::string& name : kOddNames) {
    const fs::path own = root / "devices" / "usb1" / name;
    fs::create_directories(own);
    fs::create_directory_symlink(root / "bus" / "usb", own / "subsystem");
    fs::create_directory_symlink(own, own / "device");
    fs::create_directory_symlink(own, root / "class" / "tty" / name);
  }

  SysfsPortLister lister(root.string(), "/dev");
  std::vector<std::string> listed;
  for (const ListedPort& port : lister.ListPorts()) {
    EXPECT_EQ(port.path, "/dev/" + port.name);
    listed.push_back(port.name);
  }
  fs::remove_all(root);
  // The listing order is not part of the check, so both sides are sorted before comparing.
  std::vector<std::string> expected = kOddNames;
  std::sort(expected.begin(), expected.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, expected);
}

TEST(PortNames, SearchFindsTheDeviceBehindAnyName) {
  for (const std::string& name : kOddNames) {
    sim::TestRigOptions options = testing::DeviceWith({3, 3}, {1, 3});
    options.portName = name;
    options.portPath = "/dev/" + name;
    sim::TestRig rig(options);
    rig.console.QueueKeys("n");
    const testing::RunOutcome run = testing::RunWholeUpgrade(rig);
    EXPECT_FALSE(run.endlessWait) << name;
    EXPECT_EQ(run.exitCode, 0) << name;
    ASSERT_FALSE(rig.opener.OpenAttempts().empty());
    // The first open must use the listed path byte for byte, with nothing quoted or shortened.
    EXPECT_EQ(rig.opener.OpenAttempts().front(), "/dev/" + name);
    // Console and log must match, so each name reaches both the same way.
    EXPECT_EQ(run.console, run.log) << name;
  }
}

TEST(PortNames, APortThatMayNotBeOpenedIsNamedLiterally) {
  sim::TestRigOptions options;
  // Without the device's port, the only port is the denied one, so the run waits endlessly.
  options.devicePort = false;
  sim::TestRig rig(options);
  const std::string path = "/dev/tty%s%n%x-with-a-long-name";
  rig.opener.AddPort("tty%s%n%x-with-a-long-name", path, sim::PortKind::PermissionDenied);
  const testing::RunOutcome run = testing::RunWholeUpgrade(rig);
  EXPECT_TRUE(run.endlessWait);
  // The path's %s%n%x must appear as written, which shows the name was printed as a value and not
  // used as a format.
  EXPECT_NE(run.console.find(path), std::string::npos) << run.console;
  EXPECT_EQ(run.console, run.log);
}

}  // namespace
}  // namespace zr90
