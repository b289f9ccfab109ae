// The real platform services on POSIX systems.
#include <memory>

#include "app/system_platform.h"
#include "app/system_program_location.h"
#include "base/port_list.h"
#include "link/serial_posix.h"
#include "link/sysfs_port_list.h"
#include "link/system_clock.h"
#include "ui/system_console.h"

namespace zr90 {

// Every service is a function-local static, so the pointers placed in the returned Platform stay
// valid for the life of the process, and each call hands out the same objects.
Platform SystemPlatform(const std::vector<std::string>& portOverride) {
  static SystemClock clock;
  static SystemConsole console;
  static PosixSerialOpener opener;
  static SysfsPortLister systemPorts;
  static SystemProgramLocation program;
  static std::unique_ptr<FixedPortLister> fixedPorts;

  Platform platform;
  platform.clock = &clock;
  platform.console = &console;
  platform.opener = &opener;
  platform.program = &program;
  // With no --port paths the system's sysfs list is used, searched from its last entry; with
  // paths, a new fixed list replaces any earlier one and is tried in the order given.
  if (portOverride.empty()) {
    platform.ports = &systemPorts;
  } else {
    fixedPorts = std::make_unique<FixedPortLister>(portOverride);
    platform.ports = fixedPorts.get();
  }
  return platform;
}

}  // namespace zr90
