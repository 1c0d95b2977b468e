/*
 * Keeps two planes of equal size, a gray byte and a flag per pixel, both indexed by row times
 * width plus column. Storing and moving change both planes together, while forgetting clears only
 * the flags, so a byte under a zero flag is stale. copyBlock checks neither bounds nor flags:
 * isKnown has to have accepted the block first.
 */
#include "server/encoders/GrayReference.h"

#include <algorithm>
#include <cstring>

namespace Vymora {

namespace {

bool blockInside(int32_t x, int32_t y, int32_t w, int32_t h, int32_t width, int32_t height)
{
    // The sums are 64-bit, so a block near the int32 limit cannot wrap round and pass. An empty
    // block passes; callers test for that themselves.
    return x >= 0 && y >= 0 && w >= 0 && h >= 0 && int64_t(x) + w <= width && int64_t(y) + h <= height;
}

} // namespace

void GrayReference::reset(int32_t w, int32_t h)
{
    width = w;
    height = h;
    // A negative size counts as 0 and leaves both planes empty, which the other methods take as
    // having nothing to do.
    const size_t n = size_t(std::max(w, 0)) * size_t(std::max(h, 0));
    plane.assign(n, 0);
    known.assign(n, 0);
}

bool GrayReference::isKnown(int32_t x, int32_t y, int32_t w, int32_t h) const
{
    if (known.empty() || w <= 0 || h <= 0 || !blockInside(x, y, w, h, width, height))
        return false;
    for (int32_t row = y; row < y + h; ++row) {
        const uint8_t *flags = known.data() + size_t(row) * size_t(width) + size_t(x);
        if (std::find(flags, flags + w, uint8_t(0)) != flags + w)
            return false;
    }
    return true;
}

void GrayReference::forget(int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (known.empty())
        return;
    const int32_t left = std::max(x, 0);
    // Clips the columns: x = -3 and w = 10 give left 0 and right 7.
    const int32_t right = int32_t(std::min<int64_t>(int64_t(x) + w, width));
    if (right <= left)
        return;
    const int32_t top = std::max(y, 0);
    const int32_t bottom = int32_t(std::min<int64_t>(int64_t(y) + h, height));
    for (int32_t row = top; row < bottom; ++row)
        std::memset(known.data() + size_t(row) * size_t(width) + size_t(left), 0, size_t(right - left));
}

void GrayReference::copyBlock(int32_t x, int32_t y, int32_t w, int32_t h, std::vector<uint8_t> &out) const
{
    out.resize(size_t(w) * size_t(h));
    for (int32_t row = 0; row < h; ++row)
        std::memcpy(out.data() + size_t(row) * size_t(w), plane.data() + size_t(y + row) * size_t(width) + size_t(x),
                    size_t(w));
}

void GrayReference::store(int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t *pixels)
{
    if (plane.empty())
        return;
    const int32_t left = std::max(x, 0);
    const int32_t right = int32_t(std::min<int64_t>(int64_t(x) + w, width));
    if (right <= left)
        return;
    const int32_t top = std::max(y, 0);
    const int32_t bottom = int32_t(std::min<int64_t>(int64_t(y) + h, height));
    for (int32_t row = top; row < bottom; ++row) {
        const size_t at = size_t(row) * size_t(width) + size_t(left);
        // The source keeps its own stride w, and clipped rows and columns are skipped in it: with
        // x = -3, each row is read from its fourth byte.
        std::memcpy(plane.data() + at, pixels + size_t(row - y) * size_t(w) + size_t(left - x), size_t(right - left));
        std::memset(known.data() + at, 1, size_t(right - left));
    }
}

void GrayReference::move(int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t w, int32_t h)
{
    if (plane.empty() || w <= 0 || h <= 0)
        return;
    if (!blockInside(srcX, srcY, w, h, width, height) || !blockInside(dstX, dstY, w, h, width, height))
        return;
    // Moving down starts with the last row; from the top, a source row that overlaps the target
    // would be overwritten before it was read. Overlap within one row is left to memmove.
    const bool bottomUp = srcY < dstY;
    for (int32_t i = 0; i < h; ++i) {
        const int32_t row = bottomUp ? h - 1 - i : i;
        const size_t from = size_t(srcY + row) * size_t(width) + size_t(srcX);
        const size_t to = size_t(dstY + row) * size_t(width) + size_t(dstX);
        std::memmove(plane.data() + to, plane.data() + from, size_t(w));
        // The flags travel with the bytes, so unknown source pixels make their targets unknown.
        std::memmove(known.data() + to, known.data() + from, size_t(w));
    }
}

} // namespace Vymora
