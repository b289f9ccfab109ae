// The serial ports each system lists: port_list_linux.cpp (sysfs),
// port_list_win32.cpp (the registry), port_list_web.cpp (the ports the page
// was granted). The Windows path rule is here, without any system header, so
// that it can be checked on every system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/port_list.h"

namespace zr90 {

/// Lists the ttys under <sysRoot>/class/tty that have hardware behind them:
/// an entry needs a `device` link, and one whose device belongs to the
/// `platform` subsystem is left out (the legacy ttyS placeholders that exist
/// whether or not a UART does). Each port's path is <devRoot>/<name>. The
/// list is in device-name order: names compare by their letters, and a
/// trailing number by its value, so ttyACM2 comes before ttyACM10.
class SysfsPortLister final : public PortLister {
 public:
  explicit SysfsPortLister(std::string sysRoot = "/sys", std::string devRoot = "/dev");
  std::vector<ListedPort> ListPorts() override;

 private:
  std::string sysRoot_;
  std::string devRoot_;
};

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

/// The ports this site has been granted (navigator.serial.getPorts()), in the
/// browser's order. A port keeps its name ("port1", "port2", ...) for the
/// life of the page; the name is also the path that WebSerialOpener opens.
class WebPortLister final : public PortLister {
 public:
  std::vector<ListedPort> ListPorts() override;
};

}  // namespace zr90
