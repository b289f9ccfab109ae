// The real platform services of the running system:
// system_platform_posix.cpp / system_platform_win32.cpp.
#pragma once

#include <string>
#include <vector>

#include "base/upgrade_state.h"

namespace zr90 {

/// The system's clock, console, serial ports and program location, which
/// live until the process ends. With portOverride empty the ports are the
/// system's list; otherwise exactly those paths, tried in the order given.
/// Meant to be called once, at start-up (a later call with another override
/// replaces the port list of the first).
Platform SystemPlatform(const std::vector<std::string>& portOverride);

}  // namespace zr90
