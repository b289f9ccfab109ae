// The text of --version: the tool's own version, then the release it carries,
// which is what support asks first: the software and BootLoader versions, the
// language of its texts, and each carried file's size and SHA-256.
#pragma once

#include <string>

#include "images/carried_release.h"
#include "images/image_set.h"

namespace zr90 {

std::string ToolVersionText(const ImageSet& images, const CarriedFiles& files);

}  // namespace zr90
