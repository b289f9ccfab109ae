// The real platform services on POSIX systems.
#include <memory>

#include "platform/system_platform.h"
#include "platform/log_file.h"
#include "platform/program_path.h"
#include "base/port_list.h"
#include "platform/serial_port.h"
#include "platform/port_list.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace zr90 {

// The services are function-local statics. They are built on the first call, shared by every
// Platform returned and kept until the process ends, so the raw pointers stored below stay valid
// after return.
Platform SystemPlatform(const std::vector<std::string>& portOverride) {
  static SystemClock clock;
  static SystemConsole console;
  static PosixSerialOpener opener;
  static SysfsPortLister systemPorts;
  static SystemProgramLocation program;
  static SystemLogFiles logFiles;
  // Held here so the fixed lister outlives this call. Each call with a non-empty override builds a
  // new one in its place.
  static std::unique_ptr<FixedPortLister> fixedPorts;

  Platform platform;
  platform.clock = &clock;
  platform.console = &console;
  platform.opener = &opener;
  platform.program = &program;
  platform.logFiles = &logFiles;
  if (portOverride.empty()) {
    platform.ports = &systemPorts;
  } else {
    fixedPorts = std::make_unique<FixedPortLister>(portOverride);
    platform.ports = fixedPorts.get();
  }
  return platform;
}

}  // namespace zr90
