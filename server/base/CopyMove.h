#pragma once
#include "server/base/Rect.h"

#include <cstdint>

namespace Vymora {

// A screen area whose content moved by (dx, dy): the destination is given, the source is the
// destination shifted back by the offset.
struct CopyMove {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t dx = 0;
    int32_t dy = 0;

    Rect destination() const { return {top, left, bottom, right}; }
    Rect source() const { return {top - dy, left - dx, bottom - dy, right - dx}; }
};

} // namespace Vymora
