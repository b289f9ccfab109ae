// The software is written by the SPI and App phases, the BootLoader by the
// BootLoader phase alone.
#include "upgrade/expected_versions.h"

#include <initializer_list>

#include "images/image_set.h"
#include "ui/device_text.h"

namespace zr90 {
namespace {

std::string CarriedVersion(uint32_t word) { return VersionText(VersionMajor(word), VersionMinor(word)); }

// How far the upgrade got decides the image's version: a phase that started but did not finish
// gives an unknown version (nullopt); `writers` must not be empty, and its last entry is the phase
// that completes the image.
std::optional<std::string> ImageAfter(const std::optional<std::string>& before, bool needed,
                                      std::initializer_list<UpgradePhase> writers, const PhasesHeard& phases,
                                      bool endedComplete, uint32_t carried) {
  if (!needed) return before;
  // For the software, only a completed kApp counts as done. If SPI completed but App never
  // started, the check below still finds kSpi started and returns nullopt.
  if (endedComplete || phases.completed[*(writers.end() - 1)]) return CarriedVersion(carried);
  for (const UpgradePhase writer : writers) {
    if (phases.started[writer]) return std::nullopt;
  }
  // No writing phase began, so the device still holds the earlier version.
  return before;
}

}  // namespace

DeviceVersions ExpectedVersions(const DeviceVersions& before, ImagesNeeded needed, const PhasesHeard& phases,
                                bool endedComplete, const ImageSet& carried) {
  return {ImageAfter(before.software, needed.software, {UpgradePhase::kSpi, UpgradePhase::kApp}, phases,
                     endedComplete, carried.app.version),
          ImageAfter(before.bootLoader, needed.bootLoader, {UpgradePhase::kBoot}, phases, endedComplete,
                     carried.bootLoader.version)};
}

}  // namespace zr90
