// The tool's own version, given by the build from the project's version in
// CMakeLists.txt: the title line, --version and the run record show it.
#pragma once

#include <string_view>

#ifndef ZR90_TOOL_VERSION
#error "ZR90_TOOL_VERSION comes from the build (the zr90_base library's compile definitions)"
#endif

namespace zr90 {

inline constexpr std::string_view kToolVersion = ZR90_TOOL_VERSION;

}  // namespace zr90
