/*
 * Scales a rectangle of a 4-byte-per-pixel texture into a packed pixel buffer using integer
 * arithmetic. emulateReduction() copies the parameter block, checks it and walks the output;
 * outputPixel() leaves the area around the content empty and sends the rest to the area average or
 * the bilinear filter. Both work out their source pixels and weights per axis, relative to
 * srcOrigin, and read through texel(). The weights of an axis add up to 256, so a flat colour
 * comes out unchanged.
 */
#include "winshim/dxgi/SimReduction.h"

#include <algorithm>
#include <cstring>

namespace winshim {

namespace {

// Filled by memcpy from the constant buffer, so the order and size of the fields must match the
// shader's block. The 13 integers in use take 52 bytes; padding brings them to 64, a multiple of
// 16 as constant buffers require.
struct Params {
    int32_t srcOrigin[2];
    int32_t srcSpan[2];
    int32_t contentPos[2];
    int32_t contentSize[2];
    int32_t dstSize[2];
    int32_t grayscale;
    int32_t bilinear;
    int32_t strideUints;
    int32_t padding[3];
};
static_assert(sizeof(Params) == 64, "the parameter block is 64 bytes");

struct Rgb {
    uint32_t r, g, b;
};

// The texel as the shader loads it: three bytes, red first, whatever the texture's byte order.
Rgb texel(const SimTexture &source, int x, int y)
{
    const uint8_t *p = source.row(UINT(y)) + size_t(x) * 4;
    if (source.desc().Format == DXGI_FORMAT_R8G8B8A8_UNORM)
        return {p[0], p[1], p[2]};
    return {p[2], p[1], p[0]};
}

// Source pixels averaged along one axis: count of them from first, at most 16, the size of weight.
struct Taps {
    int first = 0;
    int count = 0;
    uint32_t weight[16] = {};
};

// The share of source pixels first .. first + count - 1 in output pixel i of a length a shrunk to n,
// in 256ths, with 16 fractional bits relative to first.
Taps areaTaps(int64_t a, int64_t n, int64_t i)
{
    Taps t;
    // For a = 5, n = 2, i = 0 the output pixel covers source 0 to 2.5: first 0, start 0, end
    // 163840, count 3. The weights round down to 102, 102 and 51, sum 255, and the last loop makes
    // them 103, 102 and 51.
    const int64_t first = (i * a) / n;
    const int64_t start = (((i * a) % n) << 16) / n;
    int64_t end = ((((i + 1) * a) % n) << 16) / n + ((((i + 1) * a) / n - first) << 16);
    // A strong enlargement can round both ends to the same value; one unit of width keeps the
    // division by end - start valid.
    if (end <= start)
        end = start + 1;
    int64_t count = ((end - 1) >> 16) + 1;
    // Limited by the weight array and by the source pixels left on the axis. end is cut to match,
    // so the weights are shares of what is really read.
    count = std::max<int64_t>(1, std::min<int64_t>({count, 16, a - first}));
    end = std::min(end, count << 16);
    uint32_t sum = 0;
    for (int64_t p = 0; p < count; ++p) {
        const int64_t overlap = std::max<int64_t>(0, std::min(end, (p + 1) << 16) - std::max(start, p << 16));
        t.weight[p] = uint32_t((overlap << 8) / (end - start));
        sum += t.weight[p];
    }
    // Each division loses less than one, so the shortfall is below count and one pass of single
    // increments brings the sum to 256.
    for (int64_t p = 0; p < count && sum < 256; ++p, ++sum)
        t.weight[p] += 1;
    t.first = int(first);
    t.count = int(count);
    return t;
}

Rgb areaPixel(const SimTexture &source, const Params &k, int cx, int cy)
{
    const Taps tx = areaTaps(k.srcSpan[0], k.contentSize[0], cx);
    const Taps ty = areaTaps(k.srcSpan[1], k.contentSize[1], cy);
    Rgb sum{0, 0, 0};
    for (int j = 0; j < ty.count; ++j) {
        for (int i = 0; i < tx.count; ++i) {
            const Rgb s = texel(source, k.srcOrigin[0] + tx.first + i, k.srcOrigin[1] + ty.first + j);
            // The products of both axes add up to 65536, so a channel reaches at most 255 * 65536,
            // which fits 32 bits, and the final shift by 16 undoes the scale.
            const uint32_t w = tx.weight[i] * ty.weight[j];
            sum.r += s.r * w;
            sum.g += s.g * w;
            sum.b += s.b * w;
        }
    }
    return {sum.r >> 16, sum.g >> 16, sum.b >> 16};
}

struct Neighbours {
    int low = 0;
    int high = 0;
    uint32_t weight = 0;
};

// Output i's two source neighbours along an axis of span source pixels enlarged to content, centres
// against centres, clamped at both ends.
Neighbours bilinearNeighbours(int64_t span, int64_t content, int64_t i)
{
    const int64_t step = (span << 16) / content;
    // Half a step minus half a source pixel lines up the centres. With span 2 and content 4 the
    // step is 32768: i = 0 is clamped to 0, i = 1 gives 16384 (weight 64), i = 2 gives 49152
    // (weight 192), and i = 3 lands on the last pixel.
    const int64_t pos = std::max<int64_t>(0, (step >> 1) - 32768 + i * step);
    int64_t index = pos >> 16;
    int64_t frac = pos & 0xFFFF;
    if (index >= span - 1) {
        index = span - 1;
        frac = 0;
    }
    // On the last source pixel low and high are the same, so nothing past the span is read.
    return {int(index), int(std::min(index + 1, span - 1)), uint32_t(frac >> 8)};
}

uint32_t blend(uint32_t a, uint32_t b, uint32_t w)
{
    return (a * (256 - w) + b * w) >> 8;
}

Rgb blendRgb(Rgb a, Rgb b, uint32_t w)
{
    return {blend(a.r, b.r, w), blend(a.g, b.g, w), blend(a.b, b.b, w)};
}

Rgb bilinearPixel(const SimTexture &source, const Params &k, int cx, int cy)
{
    const Neighbours nx = bilinearNeighbours(k.srcSpan[0], k.contentSize[0], cx);
    const Neighbours ny = bilinearNeighbours(k.srcSpan[1], k.contentSize[1], cy);
    const int ox = k.srcOrigin[0];
    const int oy = k.srcOrigin[1];
    const Rgb top = blendRgb(texel(source, ox + nx.low, oy + ny.low), texel(source, ox + nx.high, oy + ny.low),
                             nx.weight);
    const Rgb bottom = blendRgb(texel(source, ox + nx.low, oy + ny.high),
                                texel(source, ox + nx.high, oy + ny.high), nx.weight);
    return blendRgb(top, bottom, ny.weight);
}

uint32_t outputPixel(const SimTexture &source, const Params &k, int x, int y)
{
    const int cx = x - k.contentPos[0];
    const int cy = y - k.contentPos[1];
    if (cx < 0 || cy < 0 || cx >= k.contentSize[0] || cy >= k.contentSize[1])
        return 0;
    const Rgb c = k.bilinear ? bilinearPixel(source, k, cx, cy) : areaPixel(source, k, cx, cy);
    // Blue sits in the lowest byte and alpha is full, unlike the pixels outside the content, which
    // are zero in alpha too.
    return c.b | c.g << 8 | c.r << 16 | 0xFF000000u;
}

// The shader reads through a view that clamps nothing: reads beyond the texture would be the
// product's fault, so the emulation refuses the whole dispatch rather than read out of bounds.
bool readsInside(const SimTexture &source, const Params &k)
{
    return k.srcOrigin[0] >= 0 && k.srcOrigin[1] >= 0 && k.srcSpan[0] > 0 && k.srcSpan[1] > 0 &&
           k.contentSize[0] > 0 && k.contentSize[1] > 0 &&
           int64_t(k.srcOrigin[0]) + k.srcSpan[0] <= int64_t(source.desc().Width) &&
           int64_t(k.srcOrigin[1]) + k.srcSpan[1] <= int64_t(source.desc().Height);
}

} // namespace

void emulateReduction(const SimTexture &source, const SimAccessView &output, const uint8_t *constants,
                      UINT groupsX, UINT groupsY)
{
    Params k;
    std::memcpy(&k, constants, sizeof k);
    if (source.bytesPerPixel() != 4 || !readsInside(source, k))
        return;
    // Groups cover whole blocks of 8, so they may overshoot: 13 groups reach 104 pixels, and a
    // width of 100 cuts that back.
    const int width = int(std::min<int64_t>(int64_t(groupsX) * 8, k.dstSize[0]));
    const int height = int(std::min<int64_t>(int64_t(groupsY) * 8, k.dstSize[1]));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t *element = output.element(size_t(y) * size_t(k.strideUints) + size_t(x));
            if (element)
                *element = outputPixel(source, k, x, y);
        }
    }
}

} // namespace winshim
