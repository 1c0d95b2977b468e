/*
 * Four picture effects over one rect of an image: colour matrix, gray, night dimming and channel
 * quantising. Each entry point clips the rect, returns early when there is nothing it can change,
 * and then works through runs of neighbouring pixels, which forEachRun supplies except where gray
 * output needs a per-pixel format conversion. Within a run, vector loops take whole groups and
 * scalar code finishes the remainder, or does everything when vectorKernels is false. Gray reads
 * one image and writes another; the other three rewrite their image in place. Matrix and night
 * settings are read from serverConfig() on each call, and no state is kept between calls.
 */
#include "server/encoders/ColorFilters.h"

#include "server/base/ServerConfig.h"
#include "server/base/Simd128.h"
#include "server/encoders/FormatRules.h"

#include <algorithm>
#include <cstring>

namespace Vymora {

namespace {

using namespace Simd;

// Adding and taking away 1.5 x 2^23 leaves a float in 0..255 rounded to the nearest integer, halves
// to even, in the vector lanes and in scalar code alike.
constexpr float kRoundMagic = 12582912.0f;

// The bounds go in as top, left, bottom, right, hence height before width. A rect wholly outside
// the image is expected to come back empty, which callers test before touching pixels.
Rect clipToImage(const Rect &rect, const Image &image)
{
    return rect.intersected(Rect{0, 0, image.height, image.width});
}

// Calls run(first pixel index, pixel count) once for a rect of whole rows, else once per row.
template <typename Run>
void forEachRun(const Rect &rect, int32_t imageWidth, bool wholeRowsAllowed, Run run)
{
    // Indices count pixels as if each row follows the previous one without padding. In an image
    // 100 wide, a rect with left 10 and top 2 starts its first run at 210.
    const size_t width = size_t(imageWidth);
    if (wholeRowsAllowed && rect.left == 0 && rect.width() == imageWidth) {
        run(size_t(rect.top) * width, size_t(rect.width()) * size_t(rect.height()));
        return;
    }
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        run(size_t(y) * width + size_t(rect.left), size_t(rect.width()));
}

// Clamping comes first because the rounding trick needs a small non-negative value. Halves go to
// the even neighbour: 2.5 gives 2, 3.5 gives 4, and 300 ends as 255.
uint8_t roundToByte(float v)
{
    v = std::min(std::max(v, 0.0f), 255.0f);
    v = (v + kRoundMagic) - kRoundMagic;
    return uint8_t(int(v));
}

// Lane-wise twin of roundToByte. Each 32-bit lane ends up holding 0..255, so joinPixels can shift
// and OR lanes without masking them.
V128 roundToBytes(V128 v)
{
    v = minF32(maxF32(v, zero()), splatF32(255.0f));
    return f32ToI32(addF32(addF32(v, splatF32(kRoundMagic)), splatF32(-kRoundMagic)));
}

// Column 3 holds the offsets and never equals a row index, so a nonzero offset also makes the
// matrix non-diagonal. That matters because the gain path has no place for offsets.
bool isDiagonal(const float m[3][4])
{
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col)
            if (col != row && m[row][col] != 0.0f)
                return false;
    return true;
}

void matrixPixel(uint8_t *p, const float m[3][4])
{
    // All three inputs are read before the first write, since each output depends on all of them.
    // Byte 3 is left as it is.
    const float r = p[2], g = p[1], b = p[0];
    p[2] = roundToByte(r * m[0][0] + g * m[0][1] + b * m[0][2] + m[0][3]);
    p[1] = roundToByte(r * m[1][0] + g * m[1][1] + b * m[1][2] + m[1][3]);
    p[0] = roundToByte(r * m[2][0] + g * m[2][1] + b * m[2][2] + m[2][3]);
}

void gainPixel(uint8_t *p, float gainRed, float gainGreen, float gainBlue)
{
    p[2] = roundToByte(float(p[2]) * gainRed);
    p[1] = roundToByte(float(p[1]) * gainGreen);
    p[0] = roundToByte(float(p[0]) * gainBlue);
}

struct Channels {
    V128 red, green, blue, fourth;
};

// A loaded pixel has blue in its lowest byte and red in bits 16 to 23. The colours become floats
// for arithmetic, while the fourth byte stays an integer in its original position, ready to be
// ORed back.
Channels splitPixels(V128 px)
{
    const V128 byteMask = splat32(0xFF);
    return {i32ToF32(bitAnd(shr32<16>(px), byteMask)), i32ToF32(bitAnd(shr32<8>(px), byteMask)),
            i32ToF32(bitAnd(px, byteMask)), bitAnd(px, splat32(0xFF000000u))};
}

V128 joinPixels(V128 red, V128 green, V128 blue, V128 fourth)
{
    return bitOr(bitOr(roundToBytes(blue), shl32<8>(roundToBytes(green))),
                 bitOr(shl32<16>(roundToBytes(red)), fourth));
}

// f = (max(p, 1) x 256 + 50) / 100: the multiplier in 256ths of the night percentage p.
uint32_t nightFactor(int32_t percent)
{
    // 50 percent gives (12800 + 50) / 100 = 128, and 99 gives 253. Zero and negative settings
    // count as 1 percent, which gives 3, so the factor is never 0.
    return uint32_t((std::max(percent, 1) * 256 + 50) / 100);
}

void dimBytes(uint8_t *p, size_t n, uint32_t factor)
{
    size_t i = 0;
    // Factor 128 is exact halving, so a shift replaces the multiplication. The shift works on
    // 16-bit lanes and moves the upper byte's lowest bit into the lower byte's top bit; the 0x7F
    // mask clears it.
    if (factor == 128) {
        const V128 low7 = splat8(0x7F);
        for (; vectorKernels && i + 16 <= n; i += 16)
            store(p + i, bitAnd(shr16<1>(load(p + i)), low7));
    } else {
        // Bytes are widened to 16 bits for the product. The night factor is at most 253, so 255 x
        // 253 = 64515 still fits an unsigned lane.
        const V128 f = splat16(uint16_t(factor));
        for (; vectorKernels && i + 16 <= n; i += 16) {
            const V128 v = load(p + i);
            const V128 low = shr16<8>(mulLow16(widenLow8u(v), f));
            const V128 high = shr16<8>(mulLow16(widenHigh8u(v), f));
            store(p + i, narrow16to8u(low, high));
        }
    }
    for (; i < n; ++i)
        p[i] = uint8_t((uint32_t(p[i]) * factor) >> 8);
}

// Each channel field of a packed pixel dimmed in place; bits outside the fields become 0.
uint32_t dimFields(uint32_t pixel, const PixelFormat &f, uint32_t factor)
{
    // With a factor below 256 the scaled value can't exceed the original, so no field spills into
    // its neighbour when shifted back.
    const uint32_t r = shiftRight(pixel, f.redShift) & f.redMax;
    const uint32_t g = shiftRight(pixel, f.greenShift) & f.greenMax;
    const uint32_t b = shiftRight(pixel, f.blueShift) & f.blueMax;
    return shiftLeft((r * factor) >> 8, f.redShift) | shiftLeft((g * factor) >> 8, f.greenShift) |
           shiftLeft((b * factor) >> 8, f.blueShift);
}

// Looks at the channel maxima alone; callers make sure the pixel is one byte wide. Such a byte is
// a single level and can be processed like a plain colour byte.
bool redOnly8(const PixelFormat &f)
{
    return f.greenMax == 0 && f.blueMax == 0;
}

void quantizeBytes(uint8_t *p, size_t n)
{
    size_t i = 0;
    const V128 mask = splat8(0xFC);
    for (; vectorKernels && i + 16 <= n; i += 16)
        store(p + i, bitAnd(load(p + i), mask));
    for (; i < n; ++i)
        p[i] &= 0xFC;
}

// Width of a channel from its maximum: 7 gives 3, 255 gives 8 and 0 gives 0. The 64-bit shift
// keeps the comparison valid up to a maximum of 32 set bits.
int bitLength(uint32_t max)
{
    int n = 0;
    while (n < 32 && (uint64_t(1) << n) <= max)
        ++n;
    return n;
}

uint32_t quantizeRedOrGreen(uint32_t v, int bits)
{
    if (bits >= 6)
        return v & 0xFC;
    if (bits >= 4)
        return v & 0xFE;
    // Three-bit levels pair up as 0, 2, 4 and 7. The top pair goes to 7 rather than 6 so that full
    // intensity survives.
    if (bits == 3) {
        v &= 0xFE;
        return v >= 6 ? 7 : v;
    }
    return v;
}

// The 8-bit true-colour rule: coarse channels keep their levels, and on 2-bit blue a near-gray pixel
// takes the blue that keeps it gray next to its new red and green.
uint8_t quantize8(uint8_t pixel, const PixelFormat &f)
{
    const uint32_t r = shiftRight(pixel, f.redShift) & f.redMax;
    const uint32_t g = shiftRight(pixel, f.greenShift) & f.greenMax;
    const uint32_t b = shiftRight(pixel, f.blueShift) & f.blueMax;
    // Red and green may differ by one level and still count as gray. Pure blue is excluded,
    // otherwise its equal zero red and green would turn it black below.
    const bool nearGray = (r > g ? r - g : g - r) <= 1 && !(r == 0 && g == 0 && b != 0);
    const uint32_t r2 = quantizeRedOrGreen(r, bitLength(f.redMax));
    const uint32_t g2 = quantizeRedOrGreen(g, bitLength(f.greenMax));
    const int blueBits = bitLength(f.blueMax);
    uint32_t b2 = b;
    if (blueBits >= 6)
        b2 = b & 0xFC;
    else if (blueBits >= 4)
        b2 = b & 0xFE;
    else if (blueBits == 2 && nearGray) {
        // With 3-bit red and green, levels 7 and 6 both become 7, so blue becomes 3 and the pixel
        // is white. Levels 5 and 4 both become 4, and blue is then held to 1 or 2.
        if (r2 == 0 && g2 == 0)
            b2 = 0;
        else if (r2 == 7 && g2 == 7)
            b2 = 3;
        else
            b2 = b <= 1 ? 1 : 2;
    }
    return uint8_t(shiftLeft(b2, f.blueShift) | shiftLeft(r2, f.redShift) | shiftLeft(g2, f.greenShift));
}

uint32_t grayOf(const uint8_t *p, int bytesPerPixel)
{
    // The weights add up to 4, so white gives 1020 >> 2 = 255 and the level always fits a byte. A
    // one-byte source pixel is taken as the level itself; other sizes give 0.
    if (bytesPerPixel == 4 || bytesPerPixel == 3)
        return (uint32_t(p[0]) + 2 * uint32_t(p[1]) + uint32_t(p[2])) >> 2;
    if (bytesPerPixel == 1)
        return p[0];
    return 0;
}

// 32-bit source into 32-bit target: gray x multiplier puts the level into the chosen bytes.
void grayRun32(const uint8_t *src, uint8_t *dst, size_t n, uint32_t multiplier)
{
    size_t i = 0;
    const V128 byteMask = splat32(0xFF);
    // The level is at most 255, so the product has no carries between bytes: level 0x80 times
    // 0x010100 gives 0x808000, which is red and green without blue.
    const V128 mul = splat32(multiplier);
    const V128 fourth = splat32(0xFF000000u);
    for (; vectorKernels && i + 4 <= n; i += 4) {
        const V128 px = load(src + 4 * i);
        const V128 sum = add32(add32(bitAnd(px, byteMask), shl32<1>(bitAnd(shr32<8>(px), byteMask))),
                               bitAnd(shr32<16>(px), byteMask));
        store(dst + 4 * i, bitOr(mulLow32(shr32<2>(sum), mul), fourth));
    }
    for (; i < n; ++i) {
        const uint32_t v = grayOf(src + 4 * i, 4) * multiplier | 0xFF000000u;
        std::memcpy(dst + 4 * i, &v, 4);
    }
}

// Targets of 24 and 32 bits take the prepared blue, green, red bytes, where unselected channels
// are already 0. Smaller targets use the level g directly, so the channel flags don't affect them.
void writeGray(uint8_t *d, int bytesPerPixel, const PixelFormat &f, uint32_t g, const uint8_t bytes[3])
{
    if (bytesPerPixel == 4 || bytesPerPixel == 3) {
        std::memcpy(d, bytes, 3);
        if (bytesPerPixel == 4)
            d[3] = 255;
        return;
    }
    if (bytesPerPixel == 1 && redOnly8(f)) {
        d[0] = uint8_t(g);
        return;
    }
    // Scales the level to each field's range, rounding down: 255 reaches the maximum, and 128 in a
    // 5-bit field gives 128 x 31 / 255 = 15.
    const uint32_t v = shiftLeft((g * f.blueMax) / 255, f.blueShift) | shiftLeft((g * f.redMax) / 255, f.redShift) |
                       shiftLeft((g * f.greenMax) / 255, f.greenShift);
    if (bytesPerPixel == 1) {
        d[0] = uint8_t(v);
        return;
    }
    // A 16-bit client gets the gray level in its own fields and byte order.
    d[f.bigEndian ? 1 : 0] = uint8_t(v);
    d[f.bigEndian ? 0 : 1] = uint8_t(v >> 8);
}

} // namespace

uint64_t colorMatrixPixels(uint8_t *pixels, uint64_t count, const float m[3][4])
{
    // Rounds down to a multiple of 8: of 21 pixels 16 are handled and 5 remain for the caller.
    // Without vector kernels the result is 0 and the caller does them all.
    const uint64_t handled = vectorKernels ? count & ~uint64_t(7) : 0;
    V128 w[3][4];
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col)
            w[row][col] = splatF32(m[row][col]);
    for (uint64_t i = 0; i < handled; i += 4) {
        uint8_t *p = pixels + 4 * i;
        const Channels c = splitPixels(load(p));
        V128 out[3];
        // The terms are added in the same order as in matrixPixel, because float sums depend on
        // order and tail pixels should match their neighbours.
        for (int row = 0; row < 3; ++row)
            out[row] = addF32(addF32(addF32(mulF32(c.red, w[row][0]), mulF32(c.green, w[row][1])),
                                     mulF32(c.blue, w[row][2])),
                              w[row][3]);
        store(p, joinPixels(out[0], out[1], out[2], c.fourth));
    }
    return handled;
}

// Shortcut for a diagonal matrix: one multiplication per channel instead of a full row sum. The
// caller finishes the remainder with gainPixel.
uint64_t channelGainPixels(uint8_t *pixels, uint64_t count, float gainRed, float gainGreen, float gainBlue)
{
    const uint64_t handled = vectorKernels ? count & ~uint64_t(7) : 0;
    const V128 gr = splatF32(gainRed), gg = splatF32(gainGreen), gb = splatF32(gainBlue);
    for (uint64_t i = 0; i < handled; i += 4) {
        uint8_t *p = pixels + 4 * i;
        const Channels c = splitPixels(load(p));
        store(p, joinPixels(mulF32(c.red, gr), mulF32(c.green, gg), mulF32(c.blue, gb), c.fourth));
    }
    return handled;
}

void applyColorMatrix(const Rect &rect, Image &image)
{
    uint8_t *pixels = image.mutableData();
    const Rect r = clipToImage(rect, image);
    if (!pixels || image.format.bitsPerPixel != 32 || r.isEmpty())
        return;
    const auto &m = serverConfig().colorMatrix;
    const bool diagonal = isDiagonal(m);
    forEachRun(r, image.width, true, [&](size_t first, size_t n) {
        uint8_t *p = pixels + 4 * first;
        if (diagonal) {
            // The kernel's return value is the index where the scalar loop starts, so no pixel is
            // processed twice or skipped.
            for (size_t i = channelGainPixels(p, n, m[0][0], m[1][1], m[2][2]); i < n; ++i)
                gainPixel(p + 4 * i, m[0][0], m[1][1], m[2][2]);
            return;
        }
        for (size_t i = colorMatrixPixels(p, n, m); i < n; ++i)
            matrixPixel(p + 4 * i, m);
    });
}

void applyGrayscale(const Rect &rect, Image &target, const Image &source, bool red, bool green, bool blue)
{
    uint8_t *dst = target.mutableData();
    const Rect r = clipToImage(clipToImage(rect, target), source);
    const int dstBytes = target.format.bytesPerPixel();
    const int srcBytes = source.format.bytesPerPixel();
    if (!dst || !source.hasPixelData() || r.isEmpty() || dstBytes < 1 || dstBytes > 4)
        return;
    const uint32_t multiplier = (blue ? 0x1u : 0) | (green ? 0x100u : 0) | (red ? 0x10000u : 0);
    if (srcBytes == 4 && dstBytes == 4) {
        // Runs are counted in target pixels. One run may span several rows only if the source is
        // equally wide, since otherwise the source rows would drift out of step.
        const bool wholeRows = source.width == target.width;
        forEachRun(r, target.width, wholeRows, [&](size_t first, size_t n) {
            // Turns the target index back into row and column to find the source pixel. With a
            // target 100 wide and a source 120 wide, index 210 is row 2, column 10, so source
            // pixel 250.
            const size_t y = first / size_t(target.width), x = first % size_t(target.width);
            grayRun32(source.data() + (y * size_t(source.width) + x) * 4, dst + first * 4, n, multiplier);
        });
        return;
    }
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const uint8_t *s = source.row(y) + size_t(r.left) * size_t(srcBytes > 0 ? srcBytes : 0);
        uint8_t *d = dst + size_t(y) * target.rowBytes() + size_t(r.left) * size_t(dstBytes);
        for (int32_t x = r.left; x < r.right; ++x, s += srcBytes > 0 ? srcBytes : 0, d += dstBytes) {
            const uint32_t g = grayOf(s, srcBytes);
            const uint8_t bytes[3] = {uint8_t(blue ? g : 0), uint8_t(green ? g : 0), uint8_t(red ? g : 0)};
            writeGray(d, dstBytes, target.format, g, bytes);
        }
    }
}

void applyNightMode(const Rect &rect, Image &image)
{
    const int32_t percent = serverConfig().nightBrightness;
    uint8_t *pixels = image.mutableData();
    const Rect r = clipToImage(rect, image);
    const int bytes = image.format.bytesPerPixel();
    // Stopping at 100 percent and above also keeps the factor under 256, which dimBytes and
    // dimFields rely on.
    if (percent >= 100 || !pixels || r.isEmpty() || bytes < 1 || bytes > 4)
        return;
    const uint32_t factor = nightFactor(percent);
    const PixelFormat &f = image.format;
    forEachRun(r, image.width, true, [&](size_t first, size_t n) {
        uint8_t *p = pixels + first * size_t(bytes);
        // Here every byte is a level of its own, so field layout is irrelevant. The fourth byte of
        // a 32-bit pixel is scaled along with the others.
        if (bytes >= 3 || (bytes == 1 && redOnly8(f))) {
            dimBytes(p, n * size_t(bytes), factor);
            return;
        }
        for (size_t i = 0; i < n; ++i) {
            if (bytes == 1) {
                p[i] = uint8_t(dimFields(p[i], f, factor));
                continue;
            }
            // A 16-bit pixel is dimmed in the byte order of its format.
            uint8_t *low = p + 2 * i + (f.bigEndian ? 1 : 0);
            uint8_t *high = p + 2 * i + (f.bigEndian ? 0 : 1);
            const uint32_t v = dimFields(uint32_t(*low) | (uint32_t(*high) << 8), f, factor);
            *low = uint8_t(v);
            *high = uint8_t(v >> 8);
        }
    });
}

void applyQuantize(const Rect &rect, Image &image)
{
    uint8_t *pixels = image.mutableData();
    const Rect r = clipToImage(rect, image);
    const int bytes = image.format.bytesPerPixel();
    if (!pixels || r.isEmpty() || bytes == 2 || bytes < 1 || bytes > 4)
        return;
    const PixelFormat &f = image.format;
    if (bytes >= 3 || redOnly8(f)) {
        forEachRun(r, image.width, true,
                   [&](size_t first, size_t n) { quantizeBytes(pixels + first * size_t(bytes), n * size_t(bytes)); });
        return;
    }
    // One byte has just 256 values, so the branching rule runs once per value and each pixel then
    // costs a single lookup. Pixels are one byte here, which lets the run's pixel index serve as a
    // byte offset.
    uint8_t table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = quantize8(uint8_t(v), f);
    forEachRun(r, image.width, true, [&](size_t first, size_t n) {
        for (uint8_t *p = pixels + first, *end = p + n; p < end; ++p)
            *p = table[*p];
    });
}

} // namespace Vymora
