/*
 * Keeps pixels in one of two ways, owned in a vector or borrowed through a pointer, and copies
 * between images. wrap and allocate switch between the two, each clearing what the other set.
 * copyFrom allocates when needed, while copyRect needs both images to have pixels of one format
 * already.
 */
#include "server/base/Image.h"

#include <algorithm>
#include <cstring>

namespace Vymora {

bool Image::isNull() const
{
    return !hasPixelData() || width == 0 || height == 0;
}

void Image::wrap(const uint8_t *buffer, int32_t w, int32_t h, const PixelFormat &f)
{
    external = buffer;
    width = w;
    height = h;
    format = f;
    std::vector<uint8_t>().swap(pixels);
}

void Image::allocate(int32_t w, int32_t h, const PixelFormat &f)
{
    width = w;
    height = h;
    format = f;
    external = nullptr;
    const size_t n = byteCount();
    const size_t c = pixels.capacity();
    // Gives memory back once more than a quarter is spare: for n = 1000 a capacity of 1300 is
    // replaced, 1250 is kept.
    if (c > n && c - n > n / 4) {
        std::vector<uint8_t>().swap(pixels);
        pixels.reserve(n);
        pixels.resize(n);
        return;
    }
    if (c < n)
        pixels.reserve(std::max(n, c + c / 2));
    pixels.resize(n);
}

// Nothing is clipped: rect must lie inside this image and the area read inside source, and right
// must not be below left, since the width becomes an unsigned byte count.
void Image::copyRect(const Image &source, int32_t srcX, int32_t srcY, const Rect &rect)
{
    // A borrowed buffer is never written: it belongs to another holder.
    if (isNull() || source.isNull() || format != source.format || external)
        return;
    const size_t bpp = size_t(format.bytesPerPixel());
    const size_t bytes = size_t(rect.right - rect.left) * bpp;
    for (int32_t i = 0; i < rect.bottom - rect.top; ++i) {
        const uint8_t *from = source.row(srcY + i) + size_t(srcX) * bpp;
        uint8_t *to = pixels.data() + size_t(rect.top + i) * rowBytes() + size_t(rect.left) * bpp;
        std::memcpy(to, from, bytes);
    }
}

void Image::copyFrom(const Image *source)
{
    if (!source || source->isNull())
        return;
    // The copy is always owned, also when this image viewed a borrowed buffer of the same size.
    if (source->width != width || source->height != height || source->format != format
        || external || pixels.empty())
        allocate(source->width, source->height, source->format);
    std::memcpy(pixels.data(), source->data(), byteCount());
}

} // namespace Vymora
