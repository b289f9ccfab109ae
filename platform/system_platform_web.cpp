// The platform services of the browser page. The page takes no options, so
// the ports are always the ones the site has been granted.
#include "platform/system_platform.h"
#include "platform/log_file.h"
#include "platform/program_path.h"
#include "platform/serial_port.h"
#include "platform/clock.h"
#include "platform/port_list.h"
#include "platform/console.h"

namespace zr90 {

Platform SystemPlatform(const std::vector<std::string>& portOverride) {
  (void)portOverride;
  static WebClock clock;
  static WebConsole console;
  static WebSerialOpener opener;
  static WebPortLister grantedPorts;
  static SystemProgramLocation program;
  static SystemLogFiles logFiles;
  Platform platform;
  platform.clock = &clock;
  platform.console = &console;
  platform.opener = &opener;
  platform.ports = &grantedPorts;
  platform.program = &program;
  platform.logFiles = &logFiles;
  return platform;
}

}  // namespace zr90
