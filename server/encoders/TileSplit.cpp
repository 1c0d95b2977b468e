#include "server/encoders/TileSplit.h"

#include <algorithm>

namespace Vymora {

namespace {

const int32_t tileSide = 256;
const int64_t wholeRectLimit = 65536;

} // namespace

void splitIntoTiles(const Rect &rect, std::vector<Rect> &pieces)
{
    if (rect.area() <= wholeRectLimit) {
        pieces.push_back(rect);
        return;
    }
    for (int32_t top = rect.top; top < rect.bottom; top += tileSide) {
        for (int32_t left = rect.left; left < rect.right; left += tileSide)
            pieces.push_back({top, left, std::min(top + tileSide, rect.bottom), std::min(left + tileSide, rect.right)});
    }
}

} // namespace Vymora
