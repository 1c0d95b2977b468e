#pragma once
#include "server/base/Image.h"
#include "server/base/Rect.h"
#include "server/encoders/HextileAnalysis.h"

#include <cstdint>

namespace Vymora {

// The background and foreground that the previous tiles of a rectangle left with the client.
struct HextileCarry {
    bool hasBackground = false;
    bool hasForeground = false;
    uint32_t background = 0;
    uint32_t foreground = 0;
};

// One Hextile tile: its subencoding byte and the bytes after it. A raw tile has the flags
// HextileRaw and its pixels as data; any other tile the background, foreground and subrectangle
// data its flags announce.
struct HextileTile {
    uint8_t flags = 0;
    int32_t size = 0;
    uint8_t data[16 * 16 * 4 + 64];
};

// Turns the tiles of one converted rectangle into Hextile tiles, the carried background and
// foreground included; shared by the Hextile and ZlibHex encoders. T holds one masked pixel value
// (uint8_t, uint16_t, or uint32_t for 24 and 32 bits per pixel).
template <typename T>
class HextileTileCoder {
public:
    // Takes the image's pixel width, colour mask and palette limit; the carry starts empty.
    void begin(const Image &image);
    // Codes the tile (at most 16 x 16, inside the image) into out.
    void code(const Rect &tile, HextileTile &out);

private:
    void load(const Rect &tile);
    void writeRaw(const Rect &tile, HextileTile &out);
    void writeSubrects(HextileTile &out);
    uint8_t *putColour(uint8_t *p, T value) const;

    const Image *image_ = nullptr;
    int32_t bytesPerPixel_ = 1;
    T mask_ = 0;
    HextileCarry carry_;
    T tile_[256];
    HextileAnalysis<T> analysis_;
};

extern template class HextileTileCoder<uint8_t>;
extern template class HextileTileCoder<uint16_t>;
extern template class HextileTileCoder<uint32_t>;

// The palette limit of a Hextile tile at a pixel width of 1 to 4 bytes.
int32_t hextilePaletteLimit(int32_t bytesPerPixel);

} // namespace Vymora
