/*
 * Encodes a rectangle by converting it to the client's pixel format and passing its 16 x 16 tiles
 * one by one through a coder chosen by pixel width. Each tile is written before the next is coded,
 * and a derived encoding changes only the writing step.
 */
#include "server/encoders/HextileEncoder.h"

#include "server/base/IBuffer.h"
#include "server/encoders/HextileTileCoder.h"

#include <algorithm>

namespace Vymora {

HextileEncoder::HextileEncoder(IBuffer *output, const PixelFormat &clientFormat)
    : HextileEncoder(output, clientFormat, "hextile")
{
}

HextileEncoder::HextileEncoder(IBuffer *output, const PixelFormat &clientFormat, const char *name)
    : Encoder(output, clientFormat), name_(name)
{
}

void HextileEncoder::splitRect(const Rect &rect, std::vector<Rect> &pieces)
{
    splitIntoBands(rect, pieces);
}

void HextileEncoder::splitIntoBands(const Rect &rect, std::vector<Rect> &pieces)
{
    const int32_t w = rect.width();
    if (w <= 2048 && rect.area() <= 16384) {
        pieces.push_back(rect);
        return;
    }
    const int32_t bandWidth = std::min(w, int32_t(2048));
    // Keeps the division below from dividing by zero.
    if (bandWidth <= 0)
        return;
    // A width of 2048 gives bands of 32 rows; a width of 300 gives 218 rows, or 65400 pixels.
    const int32_t rows = 65536 / bandWidth;
    for (int32_t y = rect.top; y < rect.bottom; y += rows)
        for (int32_t x = rect.left; x < rect.right; x += bandWidth)
            pieces.push_back({y, x, std::min(y + rows, rect.bottom), std::min(x + bandWidth, rect.right)});
}

template <typename T>
void HextileEncoder::encodeTiles(const Rect &rect, const Image &image)
{
    // One coder serves the whole rect, since colours carry over from tile to tile; a new rect
    // starts without any.
    HextileTileCoder<T> coder;
    HextileTile tile;
    coder.begin(image);
    forEachHextile(rect, [&](const Rect &r) {
        coder.code(r, tile);
        writeTile(tile);
    });
}

void HextileEncoder::writeTile(const HextileTile &tile)
{
    output_->writeU8(tile.flags);
    output_->writeRaw(tile.data, tile.size);
}

bool HextileEncoder::encodeRect(const Rect &rect, const Image *image)
{
    if (!rectFits(rect, image, name_))
        return false;
    if (rect.isEmpty())
        return true;
    const Image *converted = toClientFormat(rect, image);
    switch (converted->format.bytesPerPixel()) {
    case 1: encodeTiles<uint8_t>(rect, *converted); break;
    case 2: encodeTiles<uint16_t>(rect, *converted); break;
    // Three-byte pixels share the 32-bit coder with four-byte ones.
    default: encodeTiles<uint32_t>(rect, *converted); break;
    }
    return true;
}

} // namespace Vymora
