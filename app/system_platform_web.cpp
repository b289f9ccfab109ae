// The platform services of the browser page. The page takes no options, so
// the ports are always the ones the site has been granted.
#include "app/system_platform.h"
#include "app/system_program_location.h"
#include "link/serial_web.h"
#include "link/web_clock.h"
#include "link/web_port_list.h"
#include "ui/web_console.h"

namespace zr90 {

Platform SystemPlatform(const std::vector<std::string>& portOverride) {
  (void)portOverride;
  static WebClock clock;
  static WebConsole console;
  static WebSerialOpener opener;
  static WebPortLister grantedPorts;
  static SystemProgramLocation program;
  Platform platform;
  platform.clock = &clock;
  platform.console = &console;
  platform.opener = &opener;
  platform.ports = &grantedPorts;
  platform.program = &program;
  return platform;
}

}  // namespace zr90
