// What a device is expected to hold once its run ended, image by image: the
// one rule behind the record's *_expected versions and the station's
// "software 3.3 -> 3.4". Both know the versions before, what was needed and
// which phases started and completed; neither reads the device again here.
#pragma once

#include <optional>
#include <string>

#include "base/upgrade_phase.h"

namespace zr90 {

struct ImageSet;

/// The phases a run started and completed, as the record or the parent
/// heard them.
struct PhasesHeard {
  PerPhase<bool> started;
  PerPhase<bool> completed;
};

/// A device's versions as text ("3.4"); none where not known.
struct DeviceVersions {
  std::optional<std::string> software;
  std::optional<std::string> bootLoader;
};

/// The images the run was to write.
struct ImagesNeeded {
  bool software = false;
  bool bootLoader = false;
};

/// Each image: the carried version once the last phase that writes it
/// completed (or the run ended complete and needed it), the version before
/// where it was not needed or none of its phases started, and none (not
/// known) where one of them started and the last did not complete.
DeviceVersions ExpectedVersions(const DeviceVersions& before, ImagesNeeded needed, const PhasesHeard& phases,
                                bool endedComplete, const ImageSet& carried);

}  // namespace zr90
