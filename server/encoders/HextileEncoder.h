#pragma once
#include "server/encoders/Encoder.h"

namespace Vymora {

struct HextileTile;

// Encoding 5: 16 x 16 tiles, each raw or a background with solid subrectangles, reusing the
// previous tile's background and foreground where they match.
class HextileEncoder : public Encoder {
public:
    HextileEncoder(IBuffer *output, const PixelFormat &clientFormat);

    int32_t encodingType() const override { return Encoding::Hextile; }
    bool encodeRect(const Rect &rect, const Image *image) override;
    void splitRect(const Rect &rect, std::vector<Rect> &pieces) override;

    // Keeps rects up to 16384 pixels and 2048 columns whole, and cuts larger ones into bands of at
    // most 65536 pixels, each at most 2048 columns wide; also taken by ZlibHex.
    static void splitIntoBands(const Rect &rect, std::vector<Rect> &pieces);

protected:
    // For an encoding that sends the same tiles in another form; name is the one its log lines use.
    HextileEncoder(IBuffer *output, const PixelFormat &clientFormat, const char *name);
    // Sends one coded tile: its subencoding byte, then its data as they are.
    virtual void writeTile(const HextileTile &tile);

private:
    template <typename T>
    void encodeTiles(const Rect &rect, const Image &image);

    const char *name_;
};

// Calls visit(tile) for the 16 x 16 tiles of a rect, rows of tiles from the top, left to right.
template <typename Visit>
void forEachHextile(const Rect &rect, Visit visit)
{
    for (int32_t y = rect.top; y < rect.bottom; y += 16) {
        const int32_t bottom = y + 16 < rect.bottom ? y + 16 : rect.bottom;
        for (int32_t x = rect.left; x < rect.right; x += 16)
            visit(Rect {y, x, bottom, x + 16 < rect.right ? x + 16 : rect.right});
    }
}

} // namespace Vymora
