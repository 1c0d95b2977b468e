#pragma once
#include "server/encoders/DeflateStream.h"
#include "server/encoders/Encoder.h"
#include "server/encoders/ScratchPages.h"

#include <vector>

namespace Vymora {

// Encoding 6: the rect's pixels in the client format through the connection's one deflate stream,
// as a u32 length and the compressed bytes.
class ZlibEncoder : public Encoder {
public:
    ZlibEncoder(IBuffer *output, const PixelFormat &clientFormat);

    int32_t encodingType() const override { return Encoding::Zlib; }
    // False when the stream cannot take the rect: the header went out, so the session must end.
    bool encodeRect(const Rect &rect, const Image *image) override;
    bool holdsSpareScratch() const override;
    void giveBackSpareScratch() override;

private:
    DeflateStream stream_;
    std::vector<uint8_t> rows_;
    ScratchBytes compressed_;
    ScratchPages rowPages_;
    ScratchPages compressedPages_;
};

} // namespace Vymora
