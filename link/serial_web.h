// The serial ports of the browser (Web Serial): serial_web.cpp. The page's
// script (Module.zr90.serial) holds the SerialPort objects, their streams and
// the bytes read ahead; this side sees a port by its number.
#pragma once

#include <string>

#include "base/serial_port.h"

namespace zr90 {

/// Opens a port that the page lists (web_port_list.h) at 115200 baud, 8N1, no
/// flow control. The browser holds a port open for one page at a time, so a
/// port in use elsewhere is OpenError::Busy.
class WebSerialOpener final : public SerialOpener {
 public:
  OpenResult Open(const std::string& path) override;
};

}  // namespace zr90
