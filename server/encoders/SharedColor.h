#pragma once
#include "server/base/PixelFormat.h"
#include "server/encoders/ColorCache.h"

#include <cstdint>

namespace Vymora {

// The translator that all encoders of one session share, with what it converts into.
struct SharedColor {
    explicit SharedColor(const PixelFormat &clientFormat) : client(clientFormat) {}

    ColorCache color;
    PixelFormat client; // the target of every conversion
    int32_t uses = 0;   // non-identity conversions since the last rebuild
};

} // namespace Vymora
