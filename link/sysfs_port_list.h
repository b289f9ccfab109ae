// The Linux list of serial ports, read from sysfs: port_list_linux.cpp.
#pragma once

#include <string>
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

}  // namespace zr90
