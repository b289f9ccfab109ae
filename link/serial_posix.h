// The serial port opener of POSIX systems (Linux, and any system with termios
// and flock): serial_posix.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "base/serial_port.h"

namespace zr90 {

/// Opens a tty device for reading and writing, held exclusively: a second
/// opener, in this process or another, gets OpenError::Busy.
class PosixSerialOpener final : public SerialOpener {
 public:
  OpenResult Open(const std::string& path) override;
  std::string GroupToJoin(const std::string& path) override;
};

/// Whether a node's permission bits let its group both read and write it;
/// only then does joining the group open the port.
bool GroupMayReadAndWrite(uint32_t mode);

}  // namespace zr90
