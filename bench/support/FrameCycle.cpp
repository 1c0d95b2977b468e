#include "bench/support/FrameCycle.h"

#include <cstring>

namespace Vymora {
namespace Bench {

void FrameCycle::frameSize(int32_t &w, int32_t &h)
{
    w = frames[0].width;
    h = frames[0].height;
}

bool FrameCycle::grabFrame(Image &frame)
{
    const Image &from = frames[next++ % frames.size()];
    if (frame.width != from.width || frame.height != from.height || frame.isNull())
        frame.allocate(from.width, from.height, from.format);
    std::memcpy(frame.pixels.data(), from.data(), from.byteCount());
    return true;
}

void FrameCycle::screenRect(int32_t &l, int32_t &t, int32_t &r, int32_t &b)
{
    l = t = 0;
    frameSize(r, b);
}

void FrameCycle::takeDamage(DamageRegion &out)
{
    out = DamageRegion();
    out.add(Rect{0, 0, frames[0].height, frames[0].width});
}

bool FrameCycle::pointerPos(int32_t &x, int32_t &y)
{
    x = y = -1;
    return false;
}

} // namespace Bench
} // namespace Vymora
