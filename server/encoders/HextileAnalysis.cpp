#include "server/encoders/HextileAnalysis.h"

#include <cstring>

namespace Vymora {

template <typename T>
bool HextileAnalysis<T>::record(int32_t x, int32_t y, int32_t w, int32_t h, T colour)
{
    coordinates[subrectCount][0] = uint8_t(16 * x + y);
    coordinates[subrectCount][1] = uint8_t(16 * (w - 1) + (h - 1));
    colours[subrectCount] = colour;
    ++subrectCount;
    return palette.add(uint32_t(colour), 1) != 0;
}

template <typename T>
void HextileAnalysis<T>::analyse()
{
    const int32_t w = width;
    const int32_t h = height;
    const int32_t total = w * h;
    const T first = values[0];
    int32_t same = 1;
    while (same < total && values[same] == first)
        ++same;
    subrectCount = 0;
    if (same == total) {
        flags = 0;
        background = first;
        return;
    }
    palette.clear();
    const int32_t a = same / w;
    if (a >= 1)
        record(0, 0, w, a, first);
    std::memset(covered, 0, sizeof covered);
    for (int32_t y = a; y < h; ++y) {
        const T *row = values + y * w;
        int32_t x = 0;
        while (x < w) {
            if (covered[y * 16 + x]) {
                ++x;
                continue;
            }
            const T e = row[x];
            int32_t x2 = x + 1;
            while (x2 < w && row[x2] == e)
                ++x2;
            int32_t m = y + 1;
            for (; m < h; ++m) {
                const T *below = values + m * w;
                int32_t i = x;
                while (i < x2 && below[i] == e)
                    ++i;
                if (i < x2)
                    break;
            }
            if (!record(x, y, x2 - x, m - y, e)) {
                flags = HextileRaw;
                return;
            }
            for (int32_t r = y + 1; r < m; ++r)
                std::memset(covered + r * 16 + x, 1, size_t(x2 - x));
            x = x2;
        }
    }
    background = T(palette.colour(0));
    if (palette.count() == 2) {
        flags = HextileAnySubrects;
        foreground = T(palette.colour(1));
    } else {
        flags = HextileAnySubrects | HextileSubrectsColoured;
    }
}

template class HextileAnalysis<uint8_t>;
template class HextileAnalysis<uint16_t>;
template class HextileAnalysis<uint32_t>;

} // namespace Vymora
