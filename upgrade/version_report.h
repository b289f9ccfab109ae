// The version report: what the device has beside what the tool carries,
// which phases are needed, and the user's Y/N answer sent to the device.
#pragma once

#include <cstdint>

namespace zr90 {

struct UpgradeState;
struct ImageSet;
struct DeviceIdentity;

/// What the carried images bring to the device: true where a part is to be sent.
struct VersionNeeds {
  bool softwareUpdateNeeded = false;
  bool bootLoaderUpdateNeeded = false;
};

/// major.minor as one single-precision number whose fraction is the minor
/// number's decimal digits: 1.5 and 1.50 are equal, 1.12 is below 1.5.
float VersionValue(uint32_t major, uint32_t minor);

/// The software is sent when the carried version is at least the device's
/// (equal counts) or the device has none; the BootLoader only when the
/// carried one is strictly newer.
VersionNeeds CompareVersions(const ImageSet& images, const DeviceIdentity& device);

/// Compares once and keeps the result in state.decision for the report,
/// the question and the phases.
VersionNeeds RecordVersionNeeds(UpgradeState& state);

/// The versions, then the question (or the up-to-date line), and the answer
/// sent; reads the needs that RecordVersionNeeds kept.
void ShowVersionsAndAsk(UpgradeState& state);

/// The question, asked until Y/y, N/n or E, into updateDecision (yes, no,
/// or unchanged for E); input that has ended counts as N.
void AskForDecision(UpgradeState& state);

}  // namespace zr90
