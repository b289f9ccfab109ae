// The platform services of the browser page.
#include <memory>

#include "app/system_platform.h"
#include "app/system_program_location.h"
#include "base/port_list.h"
#include "link/serial_web.h"
#include "link/web_clock.h"
#include "link/web_port_list.h"
#include "ui/web_console.h"

namespace zr90 {

Platform SystemPlatform(const std::vector<std::string>& portOverride) {
  static WebClock clock;
  static WebConsole console;
  static WebSerialOpener opener;
  static WebPortLister grantedPorts;
  static SystemProgramLocation program;
  static std::unique_ptr<FixedPortLister> fixedPorts;

  Platform platform;
  platform.clock = &clock;
  platform.console = &console;
  platform.opener = &opener;
  platform.program = &program;
  if (portOverride.empty()) {
    platform.ports = &grantedPorts;
  } else {
    fixedPorts = std::make_unique<FixedPortLister>(portOverride);
    platform.ports = fixedPorts.get();
  }
  return platform;
}

}  // namespace zr90
