// The Windows port list: the path rule everywhere, the registry reading on
// Windows (under a scratch key of the current user, with the values stored
// in the order in which Windows and Wine both enumerate them).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/port_list.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zr90 {
namespace {

TEST(RegistryPortPath, FiveOrMoreCharactersGetTheDeviceNamespacePrefix) {
  struct Case {
    std::string name;
    std::string path;
  };
  const Case cases[] = {
      {"COM3", "COM3"},
      {"COM9", "COM9"},
      {"COM10", "\\\\.\\COM10"},
      {"COM12", "\\\\.\\COM12"},
      {"COM", "COM"},
      {"", ""},
      {"CNCA0", "\\\\.\\CNCA0"},
      // Longer than the historical path buffer: kept whole, never cut short.
      {"USBSER_VERYLONG_NAME", "\\\\.\\USBSER_VERYLONG_NAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RegistryPortPath(c.name), c.path);
  }
  EXPECT_GT(std::string("USBSER_VERYLONG_NAME").size(), kLongestClassicPortName);
}

#ifdef _WIN32

class RegistryPortListerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keyPath_ = L"Software\\zr90-tests\\SERIALCOMM-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, keyPath_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    if (key_ != nullptr) RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, keyPath_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, keyPath_.c_str());
  }

  // Stores the data as given, with or without its terminating zero.
  void SetString(const std::wstring& name, const std::wstring& data, bool withZero = true) {
    const size_t bytes = (data.size() + (withZero ? 1 : 0)) * sizeof(wchar_t);
    ASSERT_EQ(RegSetValueExW(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                             static_cast<DWORD>(bytes)),
              ERROR_SUCCESS);
  }

  std::wstring keyPath_;
  HKEY key_ = nullptr;
};

TEST_F(RegistryPortListerTest, ListsEveryValueInIndexOrderWithItsPath) {
  // Stored in name order, which is both the order of storing (Windows) and
  // the sorted order (Wine).
  SetString(L"\\Device\\Serial11", L"COM12");
  SetString(L"\\Device\\Serial2", L"COM3", false);
  SetString(L"\\Device\\VCP0", L"USBSER_VERYLONG_NAME");
  const DWORD number = 7;
  ASSERT_EQ(RegSetValueExW(key_, L"\\Device\\Weird", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                           sizeof number),
            ERROR_SUCCESS);

  RegistryPortLister lister(RegistryRoot::CurrentUser, keyPath_);
  const std::vector<ListedPort> ports = lister.ListPorts();
  ASSERT_EQ(ports.size(), 4U);
  EXPECT_EQ(ports[0].name, "COM12");
  EXPECT_EQ(ports[0].path, "\\\\.\\COM12");
  EXPECT_EQ(ports[1].name, "COM3");
  EXPECT_EQ(ports[1].path, "COM3");
  EXPECT_EQ(ports[2].name, "USBSER_VERYLONG_NAME");
  EXPECT_EQ(ports[2].path, "\\\\.\\USBSER_VERYLONG_NAME");
  // Not a string: still listed, so that it counts for the budget, but no
  // open will ever find it.
  EXPECT_EQ(ports[3].name, "");
  EXPECT_EQ(ports[3].path, "");
}

TEST_F(RegistryPortListerTest, ReadsTheKeyAfreshOnEveryCall) {
  RegistryPortLister lister(RegistryRoot::CurrentUser, keyPath_);
  EXPECT_TRUE(lister.ListPorts().empty());
  SetString(L"\\Device\\Serial4", L"COM5");
  const std::vector<ListedPort> ports = lister.ListPorts();
  ASSERT_EQ(ports.size(), 1U);
  EXPECT_EQ(ports[0].path, "COM5");
}

TEST(RegistryPortLister, AKeyThatIsNotThereListsNothing) {
  RegistryPortLister lister(RegistryRoot::CurrentUser, L"Software\\zr90-tests\\no such key");
  EXPECT_TRUE(lister.ListPorts().empty());
}

#endif  // _WIN32

}  // namespace
}  // namespace zr90
