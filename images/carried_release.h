// What the build wrote down about the release this program carries: each
// stored file's size and SHA-256, so that --version names the exact firmware
// without hashing it at run time. The versions and the language are read from
// the image set itself (images/image_set.h).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zr90 {

struct CarriedFile {
  std::string_view name;    // as in the release folder, e.g. "app.bin"
  bool present = false;     // section0.bin is optional
  int64_t size = 0;
  std::string_view sha256;  // 64 lower-case hex digits
};

/// section0.bin, config_block.bin, image_section.bin, app.bin, bootloader.bin.
using CarriedFiles = std::array<CarriedFile, 5>;

/// The files of the release built into this program.
const CarriedFiles& CarriedReleaseFiles();

}  // namespace zr90
