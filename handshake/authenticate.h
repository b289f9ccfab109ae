// Challenge and response ("Legalize"): the device sends sixteen challenge
// bytes, the tool answers with ten bytes computed by a transformation both
// sides know, and keeps the run's LinkKey for the block scrambler.
#pragma once

#include <array>
#include <cstdint>

namespace zr90 {

struct UpgradeState;
struct LinkKey;

/// Runs the whole exchange; true when the device accepted the response.
bool Authenticate(UpgradeState& state);

/// Fills the LinkKey from a challenge and returns the ten response bytes.
/// Pure computation, no I/O.
std::array<uint8_t, 10> ComputeLegalizeResponse(const std::array<uint8_t, 16>& challenge, LinkKey& key);

}  // namespace zr90
