// What each ErrorCode_N line the run prints means, in English: the record of
// --report names the first one's meaning beside the numbers (the users'
// guide's table of ErrorCode lines says the same).
#pragma once

#include <array>
#include <string_view>

namespace zr90 {

struct ErrorCodeMeaning {
  int code;
  std::string_view meaning;
};

inline constexpr std::array<ErrorCodeMeaning, 13> kErrorCodeMeanings{{
    {1, "the device refused the echo check at the start"},
    {2, "the device refused the identity query"},
    {4, "Phase-1: the device did not confirm the end of the SPI sections"},
    {5, "Phase-1: the SPI flash erase failed or took more than 60 s"},
    {6, "Phase-1: the device did not open an SPI section"},
    {10, "Phase-3: the BootLoader erase failed"},
    {12, "authentication refused: this tool may not upgrade this device"},
    {13, "a byte from the device did not come in time (often: the cable was pulled)"},
    {14, "a byte could not be sent within 4 s"},
    {15, "a block's sum was wrong; the block is sent again"},
    {16, "Phase-2: the device did not accept an App block"},
    {17, "Phase-3: a BootLoader block's sum was wrong; the block is sent again"},
    {18, "too many blocks rejected: the phase was given up"},
}};

/// The meaning of ErrorCode_N; empty for a number the tool never prints.
constexpr std::string_view ErrorCodeMeaningOf(int code) {
  for (const ErrorCodeMeaning& row : kErrorCodeMeanings) {
    if (row.code == code) return row.meaning;
  }
  return {};
}

/// N of a line "ErrorCode_N..." ; -1 for any other line.
constexpr int ErrorCodeOfLine(std::string_view line) {
  constexpr std::string_view kPrefix = "ErrorCode_";
  if (!line.starts_with(kPrefix) || line.size() == kPrefix.size()) return -1;
  int code = 0;
  size_t at = kPrefix.size();
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9' && at < kPrefix.size() + 4; ++at) {
    code = code * 10 + (line[at] - '0');
  }
  return at == kPrefix.size() ? -1 : code;
}

}  // namespace zr90
