#pragma once
#include <cstdint>

namespace Vymora {

// A screen rectangle; bottom and right are exclusive. On the wire it is x = left, y = top,
// w = right - left, h = bottom - top.
struct Rect {
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;

    static Rect fromXywh(int32_t x, int32_t y, int32_t w, int32_t h) { return {y, x, y + h, x + w}; }

    bool isEmpty() const { return bottom <= top || right <= left; }
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    int64_t area() const { return int64_t(right - left) * int64_t(bottom - top); }

    Rect intersected(const Rect &o) const
    {
        return {top > o.top ? top : o.top, left > o.left ? left : o.left,
                bottom < o.bottom ? bottom : o.bottom, right < o.right ? right : o.right};
    }
    bool intersects(const Rect &o) const { return !intersected(o).isEmpty(); }
    // The smallest rect holding both (no special case for empty rects).
    Rect united(const Rect &o) const
    {
        return {top < o.top ? top : o.top, left < o.left ? left : o.left,
                bottom > o.bottom ? bottom : o.bottom, right > o.right ? right : o.right};
    }

    bool operator==(const Rect &o) const
    {
        return top == o.top && left == o.left && bottom == o.bottom && right == o.right;
    }
    bool operator!=(const Rect &o) const { return !(*this == o); }
};

} // namespace Vymora
