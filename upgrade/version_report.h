// The version report: what the device has beside what the tool carries,
// which phases are needed, and the user's Y/N answer sent to the device.
#pragma once

#include <cstdint>

namespace zr90 {

struct UpgradeState;

/// major.minor as one single-precision number whose fraction is the minor
/// number's decimal digits: 1.5 and 1.50 are equal, 1.12 is below 1.5.
float VersionValue(uint32_t major, uint32_t minor);

void CompareVersions(UpgradeState& state);
void ShowVersionsAndAsk(UpgradeState& state);

/// The question, asked until Y/y, N/n or E, into updateDecision (BYTE_OK,
/// BYTE_FAIL, or unchanged for E); input that has ended counts as N.
void AskForDecision(UpgradeState& state);

}  // namespace zr90
