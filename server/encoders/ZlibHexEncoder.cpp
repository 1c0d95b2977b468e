#include "server/encoders/ZlibHexEncoder.h"

#include "server/base/IBuffer.h"
#include "server/encoders/HextileTileCoder.h"

namespace Vymora {

namespace {
const uint8_t zlibRawFlag = 32;
const uint8_t zlibFlag = 64;
// Tile data up to this size goes out uncompressed.
const int32_t smallTileData = 16;
} // namespace

ZlibHexEncoder::ZlibHexEncoder(IBuffer *output, const PixelFormat &clientFormat)
    : HextileEncoder(output, clientFormat, "zlibhex")
{
    compressed_.resize(1088);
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
    HextileEncoder::writeTile(tile);
}

} // namespace Vymora
