// The whole run fed by an arbitrary byte stream in place of the device: the
// seam of the libFuzzer target and of the corpus replay test. The first
// input byte chooses the run's options, the rest is what the "device" sends,
// one byte per read, in order, with no regard to what the tool wrote. When the
// stream is used up the port falls silent, or is reported gone. With
// kStreamPauses, 0xFE n (n > 0) in the stream holds the next byte back for
// n x 2 s, so that limits run out in the middle of a conversation; 0xFE 0x00
// is the byte 0xFE itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tests/reliability/run_record.h"

namespace zr90::reliability {

/// Bits of the first input byte.
inline constexpr uint8_t kStreamKeyMask = 0x03;       // 0 'y', 1 'n', 2 'E', 3 'x' then 'y'
inline constexpr uint8_t kStreamGoneAtEnd = 0x04;     // else silence at the end
inline constexpr uint8_t kStreamChinese = 0x08;       // language byte 2 in the carried ConfigBlock
inline constexpr uint8_t kStreamSecondPort = 0x10;    // a silent port is listed before the device's
inline constexpr uint8_t kStreamPauses = 0x20;        // 0xFE n: a pause of n x 2 s

struct StreamRun {
  Judgement judgement;
  std::string console;
  std::vector<uint8_t> written;  // what the tool wrote, in order
  uint64_t virtualUs = 0;
};

StreamRun RunDeviceStream(std::span<const uint8_t> input);

/// The first input byte for a run with these options.
uint8_t StreamOptions(char key, bool goneAtEnd);

}  // namespace zr90::reliability
