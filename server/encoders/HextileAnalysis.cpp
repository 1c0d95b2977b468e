#include "server/encoders/HextileAnalysis.h"

#include "server/base/Portability.h"

#include <cstring>

namespace Vymora {

namespace {

// Whether n values all equal e; eight at a time where it can, which the compiler turns into vectors.
template <typename T>
inline bool allEqual(const T *p, int32_t n, T e)
{
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        T differs = 0;
        for (int32_t k = 0; k < 8; ++k)
            differs |= T(p[i + k] ^ e);
        if (differs)
            return false;
    }
    for (; i < n; ++i)
        if (p[i] != e)
            return false;
    return true;
}

} // namespace

template <typename T>
bool HextileAnalysis<T>::record(int32_t x, int32_t y, int32_t w, int32_t h, T colour)
{
    coordinates[subrectCount][0] = uint8_t(16 * x + y);
    coordinates[subrectCount][1] = uint8_t(16 * (w - 1) + (h - 1));
    colours[subrectCount] = colour;
    ++subrectCount;
    return palette.add(uint32_t(colour), 1) != 0 && !subrectDataTooLarge();
}

// Subrectangles not in the background colour never become fewer as the analysis goes on (each new
// one adds 1 to the total and at most 1 to the background's count), and with three colours seen
// every one of them carries its colour: once their data reaches the raw size, the tile is raw.
template <typename T>
bool HextileAnalysis<T>::subrectDataTooLarge() const
{
    return palette.count() >= 3 && colouredDataTooLarge(subrectCount - palette.weight(0));
}

template <typename T>
bool HextileAnalysis<T>::colouredDataTooLarge(int32_t notBackground) const
{
    return rawPixelBytes != 0 && (rawPixelBytes + 2) * notBackground + 1 >= rawPixelBytes * width * height;
}

// The pixels whose left and upper neighbours (where the tile has them) both differ from them. Each
// is the top left corner of its own subrectangle, however the tile is split.
template <typename T>
int32_t HextileAnalysis<T>::forcedSubrectCount() const
{
    int32_t count = 1;
    for (int32_t x = 1; x < width; ++x)
        count += values[x] != values[x - 1];
    for (int32_t y = 1; y < height; ++y) {
        const T *row = values + y * width;
        const T *up = row - width;
        count += row[0] != up[0];
        for (int32_t x = 1; x < width; ++x)
            count += row[x] != row[x - 1] && row[x] != up[x];
    }
    return count;
}

// Whether the tile must come out raw, found without the subrectangle search. It must when it has more
// colours than the palette holds. It must too when the subrectangles off the background are bound to
// be too many: there are at least as many subrectangles as forced corners, and those in the
// background's colour are at most as many as the pixels of the most frequent colour. Asked only of
// tiles whose middle row changes colour at three steps in four or more, the kind that goes raw; on
// others the count would mostly be wasted.
template <typename T>
bool HextileAnalysis<T>::certainlyRaw()
{
    const T *middle = values + (height / 2) * width;
    int32_t changes = 0;
    for (int32_t x = 1; x < width; ++x)
        changes += middle[x] != middle[x - 1];
    if (4 * changes < 3 * width)
        return false;
    tally_.start(palette.limit());
    const int32_t total = width * height;
    for (int32_t i = 0; i < total; ++i)
        if (!tally_.add(uint32_t(values[i])))
            return true;
    return tally_.distinct() >= 3 && colouredDataTooLarge(forcedSubrectCount() - tally_.largest());
}

template <typename T>
void HextileAnalysis<T>::analyse()
{
    const int32_t w = width;
    const int32_t h = height;
    const int32_t total = w * h;
    const T first = values[0];
    int32_t same = 0;
    while (same + 8 <= total && allEqual(values + same, 8, first))
        same += 8;
    while (same < total && values[same] == first)
        ++same;
    subrectCount = 0;
    if (same == total) {
        flags = 0;
        background = first;
        return;
    }
    if (certainlyRaw()) {
        flags = HextileRaw;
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
            // Step over the columns that subrectangles from earlier rows already took.
            const uint32_t free = ~uint32_t(covered[y]) >> x;
            x += countTrailingZeros32(free);
            if (x >= w)
                break;
            const T e = row[x];
            int32_t x2 = x + 1;
            while (x2 < w && row[x2] == e)
                ++x2;
            int32_t m = y + 1;
            while (m < h && allEqual(values + m * w + x, x2 - x, e))
                ++m;
            if (!record(x, y, x2 - x, m - y, e)) {
                flags = HextileRaw;
                return;
            }
            const uint16_t span = uint16_t(((1u << (x2 - x)) - 1) << x);
            for (int32_t r = y + 1; r < m; ++r)
                covered[r] |= span;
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
