// The page's entry point: one upgrade, as the console program runs it with no
// options. The page calls it once (ccall with async), and the promise it gets
// settles at the final key press; a run that ends in an endless wait never
// settles it.
#include <emscripten.h>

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
