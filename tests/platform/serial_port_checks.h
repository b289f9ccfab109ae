// Shared by the tests of each system's serial port over a real line: every
// byte value in one block, and reading it back one call at a time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "base/serial_port.h"

namespace zr90::testing {

inline long long MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

/// Every byte value once, in order: a block the line must pass unchanged.
inline std::vector<uint8_t> EveryByteValue() {
  std::vector<uint8_t> block(256);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
  return block;
}

/// Reads count bytes one ReadOne at a time, each within a second; a read that
/// comes back empty is a failure and ends the reading.
inline std::vector<uint8_t> ReadOneByOne(SerialPort& port, size_t count) {
  std::vector<uint8_t> read;
  for (size_t i = 0; i < count; ++i) {
    const ReadResult got = port.ReadOne(1000);
    if (got.count != 1U) {
      ADD_FAILURE() << "no byte after " << i << " bytes";
      break;
    }
    read.push_back(got.byte);
  }
  return read;
}

}  // namespace zr90::testing
