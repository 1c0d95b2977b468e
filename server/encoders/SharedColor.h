#pragma once
#include "server/core/PixelFormat.h"
#include "server/encoders/Color.h"

#include <cstdint>

namespace Vymora {

// The translator that all encoders of one session share, with what it converts into and when it
// must be set up again.
struct SharedColor {
    explicit SharedColor(const PixelFormat &clientFormat) : client(clientFormat) {}

    Color color;
    PixelFormat client;                         // the target of every conversion
    PixelFormat lastSource = nativePixelFormat(); // the source the color was last set up for
    bool dirty = true;                          // set up again before the next use
    int32_t uses = 0;                           // non-identity conversions since the last rebuild
};

} // namespace Vymora
