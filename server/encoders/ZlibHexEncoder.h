#pragma once
#include "server/encoders/DeflateStream.h"
#include "server/encoders/HextileEncoder.h"

#include <vector>

namespace Vymora {

// Encoding 8: Hextile tiles whose bytes pass through two deflate streams of the connection, one for
// raw tiles and one for the data of the other tiles; small tile data stays uncompressed. A tile
// that a stream cannot carry goes out in its plain Hextile form. Rects are cut into bands as for
// Hextile.
class ZlibHexEncoder : public HextileEncoder {
public:
    ZlibHexEncoder(IBuffer *output, const PixelFormat &clientFormat);

    int32_t encodingType() const override { return Encoding::ZlibHex; }

private:
    void writeTile(const HextileTile &tile) override;
    // Compresses the tile's data through the stream and writes it with the flags; false when the
    // stream could not take it, with nothing written.
    bool writeCompressed(DeflateStream &stream, uint8_t flags, const HextileTile &tile);

    DeflateStream rawTileStream_;
    DeflateStream encodedTileStream_;
    ScratchBytes compressed_;
};

} // namespace Vymora
