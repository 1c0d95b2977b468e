/*
 * Turns raw and CoRRE payloads back into pixel values on a Canvas. Both decoders check the payload
 * length before they read pixels, and take each pixel through readValue, which undoes the format's
 * byte order. They keep no state between calls. The caller must supply a canvas that covers the
 * whole rectangle, because Canvas::at does no bounds check.
 */
#include "tests/encoders/support/ReferenceDecoder.h"

namespace Vymora::Test {

namespace {

// Bytes 12 34 (hex) give 0x1234 in a big-endian 16-bit format and 0x3412 in a little-endian one.
// Three-byte pixels ignore the bigEndian flag and are read lowest byte first.
uint32_t readValue(const uint8_t *p, const PixelFormat &f)
{
    const int n = f.bitsPerPixel / 8;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= uint32_t(p[i]) << (8 * (f.bigEndian && n != 3 ? n - 1 - i : i));
    return v;
}

} // namespace

size_t decodeRaw(const uint8_t *data, size_t size, const PixelFormat &format, int32_t x, int32_t y,
                 int32_t w, int32_t h, Canvas &canvas)
{
    const size_t bpp = format.bitsPerPixel / 8;
    const size_t need = size_t(w) * size_t(h) * bpp;
    // An empty rectangle needs 0 bytes, so its result of 0 looks the same as a failure.
    if (size < need)
        return 0;
    for (int32_t row = 0; row < h; ++row)
        for (int32_t col = 0; col < w; ++col)
            canvas.at(x + col, y + row) = readValue(data + (size_t(row) * size_t(w) + size_t(col)) * bpp, format);
    return need;
}

size_t decodeCorre(const uint8_t *data, size_t size, const PixelFormat &format, bool littleEndian,
                   int32_t x, int32_t y, int32_t w, int32_t h, Canvas &canvas)
{
    const size_t bpp = format.bitsPerPixel / 8;
    if (size < 4 + bpp)
        return 0;
    // littleEndian governs this count alone; the pixels follow the format's own flag.
    const uint32_t count = littleEndian
        ? uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24
        : uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | uint32_t(data[3]);
    const size_t need = 4 + bpp + size_t(count) * (bpp + 4);
    if (size < need)
        return 0;
    const uint32_t bg = readValue(data + 4, format);
    // The background goes down first because the subrectangles below overwrite parts of it.
    for (int32_t row = 0; row < h; ++row)
        for (int32_t col = 0; col < w; ++col)
            canvas.at(x + col, y + row) = bg;
    const uint8_t *p = data + 4 + bpp;
    for (uint32_t i = 0; i < count; ++i, p += bpp + 4) {
        const uint32_t colour = readValue(p, format);
        const int32_t sx = p[bpp], sy = p[bpp + 1], sw = p[bpp + 2], sh = p[bpp + 3];
        // A rejection here leaves the background and the earlier subrectangles on the canvas.
        if (sw == 0 || sh == 0 || sx + sw > w || sy + sh > h)
            return 0;
        for (int32_t row = sy; row < sy + sh; ++row)
            for (int32_t col = sx; col < sx + sw; ++col)
                canvas.at(x + col, y + row) = colour;
    }
    return need;
}

} // namespace Vymora::Test
