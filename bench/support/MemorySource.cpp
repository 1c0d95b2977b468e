#include "support/MemorySource.h"

namespace Vymora {
namespace Bench {

MemorySource::MemorySource(int32_t width, int32_t height, std::vector<std::vector<uint8_t>> pictures,
                           std::vector<Rect> rects, uint64_t frames)
    : width(width), height(height), sourceWidth(width), sourceHeight(height), pictures(std::move(pictures)), rects(std::move(rects)), frames(frames)
{
}

void MemorySource::preScaledFrom(int32_t sourceWidth, int32_t sourceHeight)
{
    this->sourceWidth = sourceWidth;
    this->sourceHeight = sourceHeight;
    preScaled = true;
}

void MemorySource::size(int32_t &w, int32_t &h)
{
    w = sourceWidth;
    h = sourceHeight;
}

int32_t MemorySource::grab(const std::function<bool(const Grab &)> &onGrab)
{
    if (delivered >= frames || pictures.empty())
        return NothingNew;
    Grab g;
    g.pixels = pictures[delivered % pictures.size()].data();
    g.stride = int64_t(width) * 4;
    g.width = width;
    g.height = height;
    g.fresh = true;
    g.preScaled = preScaled;
    g.rectsValid = !rects.empty();
    g.rects = rects.data();
    g.count = rects.size();
    ++delivered;
    onGrab(g);
    return Delivered;
}

} // namespace Bench
} // namespace Vymora
