/*
 * Supplies the pixel formats and source images for encoder tests, plus a reader that turns an
 * image pixel into a plain number. The images are allocated in the native format and filled four
 * bytes per pixel. pixelValue applies the image's own byte order, so its results can be compared
 * with values that were decoded from an encoded stream.
 */
#include "tests/encoders/support/TestFormats.h"

namespace Vymora::Test {

// bigEndian is the third argument here but the last one of trueColourFormat, so take care when
// passing values through.
PixelFormat makeFormat(int bits, int depth, bool bigEndian, int rMax, int gMax, int bMax, int rShift,
                       int gShift, int bShift)
{
    return trueColourFormat(bits, depth, rMax, gMax, bMax, rShift, gShift, bShift, bigEndian);
}

PixelFormat rgbx32() { return makeFormat(32, 24, false, 255, 255, 255, 0, 8, 16); }
PixelFormat depth24BigEndian() { return makeFormat(32, 24, true, 255, 255, 255, 16, 8, 0); }
PixelFormat rgb565(bool bigEndian) { return makeFormat(16, 16, bigEndian, 31, 63, 31, 11, 5, 0); }
PixelFormat rgb555() { return makeFormat(16, 15, false, 31, 31, 31, 10, 5, 0); }
PixelFormat bgr332() { return makeFormat(8, 8, false, 7, 7, 3, 0, 3, 6); }
PixelFormat rgb222() { return makeFormat(8, 6, false, 3, 3, 3, 4, 2, 0); }
PixelFormat redOnly8() { return makeFormat(8, 8, false, 255, 0, 0, 0, 0, 0); }

Image patternImage(int32_t width, int32_t height)
{
    Image image;
    image.allocate(width, height, nativePixelFormat());
    // The fixed seed gives the same image on each run for a given size.
    uint32_t seed = 12345;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t *p = image.pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
            seed = seed * 1103515245u + 12345u;
            // The height is cut into three bands: with 90 rows, 0 to 29 are flat, 30 to 59
            // gradient and 60 to 89 noise.
            if (y < height / 3) { // flat panel with a few dark "glyph" pixels
                const bool ink = (seed >> 16) % 7 == 0 && x % 5 != 0;
                p[0] = ink ? 30 : 240, p[1] = ink ? 30 : 236, p[2] = ink ? 40 : 230;
            } else if (y < 2 * height / 3) { // smooth gradient
                // Runs from 0 at the left edge to 255 at the right; a width of 1 divides by 1
                // instead of 0.
                p[0] = uint8_t(x * 255 / (width > 1 ? width - 1 : 1));
                p[1] = uint8_t(y * 3);
                // Wraps past column 127: x = 128 gives -1, stored as 255.
                p[2] = uint8_t(255 - x * 2);
            } else { // noisy "photo"
                p[0] = uint8_t(seed >> 24), p[1] = uint8_t(seed >> 16), p[2] = uint8_t(seed >> 8);
            }
            // The fourth byte varies by column even where the colour is flat, unlike in
            // solidImage, which sets it to 0.
            p[3] = uint8_t(x);
        }
    }
    return image;
}

Image solidImage(int32_t width, int32_t height, uint8_t r, uint8_t g, uint8_t b)
{
    Image image;
    image.allocate(width, height, nativePixelFormat());
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = b;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = r;
        image.pixels[i + 3] = 0;
    }
    return image;
}

uint32_t pixelValue(const Image &image, int32_t x, int32_t y)
{
    const int bytes = image.format.bytesPerPixel();
    const uint8_t *p = image.row(y) + size_t(x) * size_t(bytes);
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        // k visits the bytes from most to least significant, since each step shifts v up by eight
        // bits.
        const int k = image.format.bigEndian && bytes != 3 ? i : bytes - 1 - i;
        v = v << 8 | p[k];
    }
    return v;
}

} // namespace Vymora::Test
