// The release the tool carries (zr90_release_images) against the files in its
// release folder. Built as a program of its own: each program links exactly
// one image set.
#include <gtest/gtest.h>

#include "images/image_set.h"
#include "tests/rig/release_files.h"

namespace zr90 {
namespace {

TEST(ToolRelease, HoldsTheReleaseFilesByteForByte) {
  testing::ExpectSetMatchesFolder(CarriedImageSet(), ZR90_RELEASE_DIR);
}

TEST(ToolRelease, KeepsTheInvariantsThePhasesRelyOn) {
  testing::ExpectSetInvariants(CarriedImageSet());
}

}  // namespace
}  // namespace zr90
