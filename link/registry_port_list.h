// The Windows list of serial ports, read from the registry:
// port_list_win32.cpp. The path rule is here, without any system header, so
// that it can be checked on every system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/port_list.h"

namespace zr90 {

/// The longest port name that fits the tool's historical 20-byte path buffer
/// together with the "\\.\" prefix and the terminating zero. Longer names
/// are still opened, with their whole name: the path is a std::string here,
/// and cutting a name short could only open the wrong port.
inline constexpr size_t kLongestClassicPortName = 15;

/// The path opened for a listed port name: names of five or more characters
/// (COM10 and up, or a driver's own name) need the device namespace prefix
/// "\\.\"; COM1 to COM9 are opened by their bare names.
inline std::string RegistryPortPath(std::string_view name) {
  if (name.size() >= 5) return std::string("\\\\.\\").append(name);
  return std::string(name);
}

enum class RegistryRoot { LocalMachine, CurrentUser };

/// Lists the string values of a registry key in the registry's index order:
/// each value's data is a port name (e.g. COM3), converted from UTF-16 to
/// the ANSI code page. A key that cannot be opened lists no ports; a value
/// that holds no string lists an empty name, which no open will find.
class RegistryPortLister final : public PortLister {
 public:
  explicit RegistryPortLister(RegistryRoot root = RegistryRoot::LocalMachine,
                              std::wstring keyPath = L"HARDWARE\\DEVICEMAP\\SERIALCOMM");
  std::vector<ListedPort> ListPorts() override;

 private:
  RegistryRoot root_;
  std::wstring keyPath_;
};

}  // namespace zr90
