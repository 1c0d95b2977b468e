#include "server/encoders/RawEncoder.h"

#include "server/base/IBuffer.h"

namespace Vymora {

RawEncoder::RawEncoder(IBuffer *output, const PixelFormat &clientFormat) : Encoder(output, clientFormat) {}

bool RawEncoder::encodeRect(const Rect &rect, const Image *image)
{
    if (!rectFits(rect, image, "raw"))
        return false;
    if (rect.isEmpty())
        return true;
    const Image *converted = toClientFormat(rect, image);
    const size_t bytes = size_t(converted->format.bytesPerPixel());
    const int rowBytes = int(size_t(rect.width()) * bytes);
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        output_->writeRaw(converted->row(y) + size_t(rect.left) * bytes, rowBytes);
    return true;
}

} // namespace Vymora
