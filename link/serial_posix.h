// The serial port opener of POSIX systems (Linux, and any system with termios
// and flock): serial_posix.cpp.
#pragma once

#include <string>

#include "base/serial_port.h"

namespace zr90 {

/// Opens a tty device for reading and writing, held exclusively: a second
/// opener, in this process or another, gets OpenError::Busy.
class PosixSerialOpener final : public SerialOpener {
 public:
  OpenResult Open(const std::string& path) override;
  std::string OwningGroup(const std::string& path) override;
};

}  // namespace zr90
