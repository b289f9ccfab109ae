// A small reader of INI-style settings files: the integer value of a key in
// a section, with a default for a missing file, section or key. Section and
// key names compare without regard to case; the first occurrence of a key
// in its section counts. Only the first 64 KiB of a file are read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace zr90 {

/// The value as a whole integer, or nothing: blanks around it and one pair of
/// surrounding double quotes are dropped; the rest is an optional sign and
/// decimal digits, or hexadecimal digits after "0x", "0X" or "$", inside the
/// signed 32-bit range. Trailing text ("73abc", "73.9", "73 ; note") or a
/// value out of range gives nothing rather than part of a number.
std::optional<int32_t> ParseProfileInteger(std::string_view text);

/// The key's integer value; the default for a missing file, section or key,
/// or for a value that is not a whole integer.

int32_t ReadIniInteger(const std::string& path, std::string_view section, std::string_view key,
                       int32_t defaultValue);

/// The same from a file already open for reading (null: the default).
int32_t ReadIniInteger(std::FILE* in, std::string_view section, std::string_view key, int32_t defaultValue);

}  // namespace zr90
