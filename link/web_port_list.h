// The browser's list of serial ports: port_list_web.cpp.
#pragma once

#include <vector>

#include "base/port_list.h"

namespace zr90 {

/// The ports this site has been granted (navigator.serial.getPorts()), in the
/// browser's order. A port keeps its name ("port1", "port2", ...) for the
/// life of the page; the name is also the path that WebSerialOpener opens.
class WebPortLister final : public PortLister {
 public:
  std::vector<ListedPort> ListPorts() override;
};

}  // namespace zr90
