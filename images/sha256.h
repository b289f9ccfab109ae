// SHA-256 of a byte string, so that a run's record names the exact images it
// carried without any library.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace zr90 {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(std::span<const uint8_t> bytes);

/// 64 lower-case hex digits.
std::string Sha256Hex(std::span<const uint8_t> bytes);

}  // namespace zr90
