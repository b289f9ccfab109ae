// The page's entry points: the carried versions, and one upgrade as the
// console program runs it with no options. The page starts the upgrade once
// (ccall with async), and the promise it gets settles at the final key press;
// a run that ends in an endless wait never settles it.
#include <emscripten.h>

#include <cstdint>

#include "platform/system_platform.h"
#include "upgrade/upgrade.h"
#include "base/upgrade_state.h"
#include "images/image_set.h"

extern "C" EMSCRIPTEN_KEEPALIVE int zr90_run_upgrade() {
  static zr90::UpgradeState state;
  state.platform = zr90::SystemPlatform({});
  state.images = &zr90::CarriedImageSet();
  return zr90::RunUpgrade(state);
}

// The version word (major in bits 8..31, minor in bits 0..7) of the carried
// software (0) or BootLoader (1), for the page to show before Start.
extern "C" EMSCRIPTEN_KEEPALIVE uint32_t zr90_carried_version(int image) {
  const zr90::ImageSet& images = zr90::CarriedImageSet();
  return image == 0 ? images.app.version : images.bootLoader.version;
}

// The carried release's language, as the tool chooses its texts
// (kLanguageChinese or kLanguageEnglish): the page's own words follow it.
extern "C" EMSCRIPTEN_KEEPALIVE int zr90_carried_language() {
  return zr90::LanguageFromConfigBlock(zr90::CarriedImageSet());
}
