#include "server/encoders/ZlibEncoder.h"

#include "server/base/IBuffer.h"
#include "server/base/Log.h"

#include <cstring>

namespace Vymora {

namespace {

// What each buffer holds from the start, and keeps in memory between rects.
constexpr size_t reservedBytes = 65536;

} // namespace

ZlibEncoder::ZlibEncoder(IBuffer *output, const PixelFormat &clientFormat)
    : Encoder(output, clientFormat), rowPages_(reservedBytes), compressedPages_(reservedBytes)
{
    rows_.reserve(reservedBytes);
    compressed_.resize(reservedBytes);
}

bool ZlibEncoder::encodeRect(const Rect &rect, const Image *image)
{
    if (!rectFits(rect, image, "zlib"))
        return false;
    if (rect.isEmpty()) {
        output_->writeU32(0);
        return true;
    }
    const Image *converted = toClientFormat(rect, image);
    const size_t rowBytes = size_t(rect.width()) * size_t(converted->format.bytesPerPixel());
    const size_t size = rowBytes * size_t(rect.height());
    const uint8_t *first = converted->row(rect.top) + size_t(rect.left) * size_t(converted->format.bytesPerPixel());
    const uint8_t *input = first;
    if (rowBytes != converted->rowBytes()) {
        rows_.resize(size);
        for (int32_t r = 0; r < rect.height(); ++r)
            std::memcpy(rows_.data() + size_t(r) * rowBytes, first + size_t(r) * converted->rowBytes(), rowBytes);
        input = rows_.data();
    }
    size_t length = 0;
    if (stream_.compress(input, size, compressed_, length) != DeflateStream::Result::Ok) {
        logErr("zlib: the deflate stream cannot carry this rect");
        return false;
    }
    output_->writeU32(uint32_t(length));
    output_->writeRaw(compressed_.data(), int(length));
    rowPages_.afterUse(rows_.data(), input == rows_.data() ? size : 0);
    compressedPages_.afterUse(compressed_.data(), length);
    return true;
}

bool ZlibEncoder::holdsSpareScratch() const
{
    return rowPages_.holdsSpare() || compressedPages_.holdsSpare();
}

void ZlibEncoder::giveBackSpareScratch()
{
    rowPages_.giveBack(rows_.data());
    compressedPages_.giveBack(compressed_.data());
}

} // namespace Vymora
