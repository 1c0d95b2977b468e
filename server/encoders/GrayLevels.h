#pragma once
#include "server/base/Image.h"
#include "server/base/Rect.h"

#include <cstdint>
#include <vector>

namespace Vymora {

// The rect's gray bytes, rows back to back: BT.601 levels of BGRX and RGBX images through the vector
// kernel, the generic gray level of any other format (the red level alone for red-only formats).
void toGray(const Image *image, const Rect &rect, std::vector<uint8_t> &out);

} // namespace Vymora
