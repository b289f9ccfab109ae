// The real platform services on Windows.
#include <memory>
#include <string>
#include <vector>

#include "platform/system_platform.h"
#include "platform/log_file.h"
#include "platform/program_path.h"
#include "base/port_list.h"
#include "platform/port_list.h"
#include "platform/serial_port.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace zr90 {

Platform SystemPlatform(const std::vector<std::string>& portOverride) {
  static SystemClock clock;
  static SystemConsole console;
  static Win32SerialOpener opener;
  static RegistryPortLister systemPorts;
  static SystemProgramLocation program;
  static SystemLogFiles logFiles;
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
    // --port COM12 names the port as the list would; a path already in the
    // device namespace is taken as it is.
    std::vector<std::string> paths;
    for (const std::string& given : portOverride) {
      paths.push_back(given.starts_with('\\') ? given : RegistryPortPath(given));
    }
    fixedPorts = std::make_unique<FixedPortLister>(paths);
    platform.ports = fixedPorts.get();
  }
  return platform;
}

}  // namespace zr90
