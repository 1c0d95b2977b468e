#include "server/encoders/ZlibHexEncoder.h"

#include "server/core/IBuffer.h"
#include "server/encoders/HextileEncoder.h"
#include "server/encoders/HextileTileCoder.h"

namespace Vymora {

namespace {
const uint8_t zlibRawFlag = 32;
const uint8_t zlibFlag = 64;
// Tile data up to this size goes out uncompressed.
const int32_t smallTileData = 16;
} // namespace

ZlibHexEncoder::ZlibHexEncoder(IBuffer *output, const PixelFormat &clientFormat) : Encoder(output, clientFormat)
{
    compressed_.resize(1088);
}

void ZlibHexEncoder::splitRect(const Rect &rect, std::vector<Rect> &pieces)
{
    HextileEncoder::splitIntoBands(rect, pieces);
}

bool ZlibHexEncoder::writeCompressed(DeflateStream &stream, uint8_t flags, const HextileTile &tile)
{
    size_t length = 0;
    if (stream.compress(tile.data, size_t(tile.size), compressed_, length) != DeflateStream::Result::Ok)
        return false;
    output_->writeU8(flags);
    output_->writeU16(uint16_t(length));
    output_->writeRaw(compressed_.data(), int(length));
    return true;
}

void ZlibHexEncoder::writeTile(const HextileTile &tile)
{
    if (tile.flags == HextileRaw) {
        if (writeCompressed(rawTileStream_, zlibRawFlag, tile))
            return;
    } else if (tile.size > smallTileData) {
        if (writeCompressed(encodedTileStream_, tile.flags | zlibFlag, tile))
            return;
    }
    output_->writeU8(tile.flags);
    output_->writeRaw(tile.data, tile.size);
}

template <typename T>
void ZlibHexEncoder::encodeTiles(const Rect &rect, const Image &image)
{
    HextileTileCoder<T> coder;
    HextileTile tile;
    coder.begin(image);
    forEachHextile(rect, [&](const Rect &r) {
        coder.code(r, tile);
        writeTile(tile);
    });
}

bool ZlibHexEncoder::encodeRect(const Rect &rect, const Image *image)
{
    if (!rectFits(rect, image, "zlibhex"))
        return false;
    if (rect.isEmpty())
        return true;
    const Image *converted = toClientFormat(rect, image);
    switch (converted->format.bytesPerPixel()) {
    case 1: encodeTiles<uint8_t>(rect, *converted); break;
    case 2: encodeTiles<uint16_t>(rect, *converted); break;
    default: encodeTiles<uint32_t>(rect, *converted); break;
    }
    return true;
}

} // namespace Vymora
