#pragma once
#include "server/encoders/Encoder.h"

namespace Vymora {

// Encoding 0: the rect's pixels in the client format, row by row.
class RawEncoder : public Encoder {
public:
    RawEncoder(IBuffer *output, const PixelFormat &clientFormat);

    int32_t encodingType() const override { return Encoding::Raw; }
    bool encodeRect(const Rect &rect, const Image *image) override;
};

} // namespace Vymora
