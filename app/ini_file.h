// A small reader of INI-style settings files: the integer value of a key in
// a section, with a default for a missing file, section or key. Section and
// key names compare without regard to case; the first occurrence of a key
// in its section counts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zr90 {

/// Reads the value as the Windows profile reader does: optional blanks, an
/// optional sign, decimal digits or 0x and hexadecimal digits, up to the first
/// other character; no digits at all gives 0. Wraps like a 32-bit unsigned
/// value, so "-5" reads as -5 when taken as signed.
int32_t ParseProfileInteger(std::string_view text);

int32_t ReadIniInteger(const std::string& path, std::string_view section, std::string_view key,
                       int32_t defaultValue);

/// The same from a file already open for reading (null: the default).
int32_t ReadIniInteger(std::FILE* in, std::string_view section, std::string_view key, int32_t defaultValue);

}  // namespace zr90
