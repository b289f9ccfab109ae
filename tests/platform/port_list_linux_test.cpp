// The Linux port list on a fake sysfs tree, and the fixed list of --port.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/port_list.h"
#include "platform/port_list.h"

namespace zr90 {
namespace {

namespace fs = std::filesystem;

// Keeps each port's name in the lister's order, so whole lists compare as plain vectors.
std::vector<std::string> Names(const std::vector<ListedPort>& ports) {
  std::vector<std::string> names;
  for (const ListedPort& port : ports) names.push_back(port.name);
  return names;
}

// A sysfs tree laid out as the kernel does it: class/tty/<name> links to the
// tty's own directory under devices/, whose `device` link leads to the
// hardware, whose `subsystem` link names its bus.
class FakeSysfs : public ::testing::Test {
 protected:
  // mkdtemp gives each test its own root. The bus folders are the targets of the subsystem links,
  // and four hardware devices are laid out under devices/.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zr90-sysfs-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "class" / "tty");
    for (const char* bus : {"platform", "usb", "usb-serial", "pci", "pnp"}) {
      fs::create_directories(root_ / "bus" / bus);
    }
    AddDevice("devices/platform/serial8250", "platform");
    AddDevice("devices/pci0000:00/0000:00:01.0/usb1/1-1/1-1:1.0", "usb");
    AddDevice("devices/pci0000:00/0000:00:01.0/usb1/1-2/1-2:1.0/ttyUSB0", "usb-serial");
    AddDevice("devices/pci0000:00/0000:00:16.3", "pci");
  }

  void TearDown() override { fs::remove_all(root_); }

  void AddDevice(const std::string& device, const std::string& bus) {
    fs::create_directories(root_ / device);
    // The device's subsystem link to bus/<bus> is the only part of the bus that is faked.
    fs::create_directory_symlink(root_ / "bus" / bus, root_ / device / "subsystem");
  }

  // device empty: a tty with nothing behind it (tty0, console).
  void AddTty(const std::string& name, const std::string& device) {
    // A tty with hardware lives under that device's tty/ folder. One without lives under
    // devices/virtual/tty.
    const fs::path own =
        device.empty() ? root_ / "devices/virtual/tty" / name : root_ / device / "tty" / name;
    fs::create_directories(own);
    // From <device>/tty/<name>, "../.." leads back to <device>.
    if (!device.empty()) fs::create_directory_symlink(fs::path("../.."), own / "device");
    // class/tty/<name> is the entry the lister enumerates.
    fs::create_directory_symlink(own, root_ / "class" / "tty" / name);
  }

  fs::path root_;
};

// ttyS0 to ttyS3 on the platform serial8250, and tty0 and console with no device, are left out,
// while ttyS4 on pci stays. Numbers in names compare as numbers: ttyACM2 comes before ttyACM10.
TEST_F(FakeSysfs, ListsTtysWithHardwareInDeviceNameOrder) {
  const std::string usbAcm = "devices/pci0000:00/0000:00:01.0/usb1/1-1/1-1:1.0";
  AddTty("ttyACM10", usbAcm);
  AddTty("ttyACM2", usbAcm);
  AddTty("ttyACM0", usbAcm);
  AddTty("ttyUSB0", "devices/pci0000:00/0000:00:01.0/usb1/1-2/1-2:1.0/ttyUSB0");
  for (const char* placeholder : {"ttyS0", "ttyS1", "ttyS2", "ttyS3"}) {
    AddTty(placeholder, "devices/platform/serial8250");
  }
  AddTty("ttyS4", "devices/pci0000:00/0000:00:16.3");
  AddTty("tty0", "");
  AddTty("console", "");

  // The second argument is the folder each name is joined to for the port's path.
  SysfsPortLister lister(root_.string(), "/fake/dev");
  const std::vector<ListedPort> ports = lister.ListPorts();
  EXPECT_EQ(Names(ports),
            (std::vector<std::string>{"ttyACM0", "ttyACM2", "ttyACM10", "ttyS4", "ttyUSB0"}));
  for (const ListedPort& port : ports) EXPECT_EQ(port.path, "/fake/dev/" + port.name);
}

// Nothing is cached: a tty added or removed between calls shows up in the next list.
TEST_F(FakeSysfs, ReadsTheListAfreshOnEveryCall) {
  SysfsPortLister lister(root_.string(), "/dev");
  EXPECT_TRUE(lister.ListPorts().empty());
  AddTty("ttyACM0", "devices/pci0000:00/0000:00:01.0/usb1/1-1/1-1:1.0");
  EXPECT_EQ(Names(lister.ListPorts()), std::vector<std::string>{"ttyACM0"});
  fs::remove(root_ / "class" / "tty" / "ttyACM0");
  EXPECT_TRUE(lister.ListPorts().empty());
}

// A missing sysfs root yields an empty list rather than an error.
TEST(SysfsPortListerTest, MissingSysfsGivesAnEmptyList) {
  SysfsPortLister lister("/nonexistent-zr90-sys", "/dev");
  EXPECT_TRUE(lister.ListPorts().empty());
}

// The fixed list keeps the given order, uses each path as its name and returns the same list on
// every call. It is searched from the first entry, while the sysfs lister starts from the last.
TEST(FixedPortListerTest, ListsThePathsInTheOrderGivenAndIsSearchedFromTheFirst) {
  FixedPortLister lister({"/dev/ttyACM3", "/dev/ttyUSB0", "/tmp/zr90-link"});
  const std::vector<ListedPort> ports = lister.ListPorts();
  ASSERT_EQ(ports.size(), 3U);
  EXPECT_EQ(ports[0].path, "/dev/ttyACM3");
  EXPECT_EQ(ports[1].path, "/dev/ttyUSB0");
  EXPECT_EQ(ports[2].path, "/tmp/zr90-link");
  for (const ListedPort& port : ports) EXPECT_EQ(port.name, port.path);
  EXPECT_EQ(lister.ListPorts().size(), 3U);  // the same list again
  EXPECT_EQ(lister.SearchFrom(), SearchStart::kFirstListed);
  SysfsPortLister system("/nonexistent-zr90-sys", "/dev");
  EXPECT_EQ(system.SearchFrom(), SearchStart::kLastListed);
}

// SearchIndex maps a search step to a list index. For three ports, starting from the last gives 2,
// 1, 0 and starting from the first gives 0, 1, 2.
TEST(SearchIndexTest, WalksTheListFromTheEndItsListerNames) {
  std::vector<size_t> fromLast, fromFirst;
  for (size_t step = 0; step < 3; ++step) {
    fromLast.push_back(SearchIndex(SearchStart::kLastListed, 3, step));
    fromFirst.push_back(SearchIndex(SearchStart::kFirstListed, 3, step));
  }
  EXPECT_EQ(fromLast, (std::vector<size_t>{2, 1, 0}));
  EXPECT_EQ(fromFirst, (std::vector<size_t>{0, 1, 2}));
}

}  // namespace
}  // namespace zr90
