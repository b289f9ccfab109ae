// The serial port opener of Windows: serial_win32.cpp.
#pragma once

#include <string>

#include "base/serial_port.h"

namespace zr90 {

/// Opens a COM port by path for reading and writing with no sharing: while
/// one handle is open, Windows refuses every other opener (this process
/// included) with access denied, which is reported as OpenError::Busy.
class Win32SerialOpener final : public SerialOpener {
 public:
  OpenResult Open(const std::string& path) override;
};

}  // namespace zr90
