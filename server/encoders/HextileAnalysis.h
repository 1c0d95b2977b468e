#pragma once
#include "server/encoders/ColorTally.h"
#include "server/encoders/Palette.h"

#include <cstdint>

namespace Vymora {

// Hextile subencoding bits.
enum HextileFlags : uint8_t {
    HextileRaw = 1,
    HextileBackgroundSpecified = 2,
    HextileForegroundSpecified = 4,
    HextileAnySubrects = 8,
    HextileSubrectsColoured = 16,
};

// Splits one tile of at most 16 x 16 masked pixel values into a background, a foreground and solid
// subrectangles, greedily (run right, then extend down), ranking the colours by the number of
// subrectangles they cover. T is uint8_t, uint16_t or uint32_t (24-bit pixels use uint32_t).
template <typename T>
class HextileAnalysis {
public:
    // Input: width x height values, row by row, each dimension 1 to 16.
    const T *values = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    // When not 0, the pixel width in bytes of the tile as sent: the analysis then stops with the
    // result raw as soon as the subrectangle data can no longer come out smaller than the pixels.
    int32_t rawPixelBytes = 0;

    // Results: 0 solid, HextileRaw, AnySubrects (two colours) or AnySubrects|SubrectsColoured.
    int32_t flags = 0;
    T background = 0;
    T foreground = 0;
    int32_t subrectCount = 0;
    // Per subrectangle: 16 x + y, then 16 (w - 1) + (h - 1), relative to the tile.
    uint8_t coordinates[256][2];
    T colours[256];
    // Per row, a bit per column (bit x for column x).
    uint16_t covered[16];
    // Its limit is set by the caller; the colours are cleared for every tile that is not solid.
    Palette palette;

    void analyse();

private:
    bool certainlyRaw();
    int32_t forcedSubrectCount() const;
    bool record(int32_t x, int32_t y, int32_t w, int32_t h, T colour);
    bool subrectDataTooLarge() const;
    bool colouredDataTooLarge(int32_t notBackground) const;

    ColorTally tally_;
};

extern template class HextileAnalysis<uint8_t>;
extern template class HextileAnalysis<uint16_t>;
extern template class HextileAnalysis<uint32_t>;

} // namespace Vymora
