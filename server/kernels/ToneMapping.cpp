#include "server/kernels/ToneMapping.h"

#include "server/kernels/KernelPath.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace Vymora {
namespace PixelKernels {
namespace {

using namespace Simd;
using namespace kernel;

// Bits of the largest finite half: everything above is infinite, NaN or carries the sign bit.
constexpr uint32_t largestHalf = 0x7BFF;
constexpr uint32_t smallestNormalHalf = 0x0400;
// Rebias of the exponent from half (15) to single precision (127), in place in the float's bits.
constexpr uint32_t exponentRebias = (127 - 15) << 23;
constexpr float subnormalHalfUnit = 1.0f / 16777216.0f; // 2^-24

struct ToneCurve {
    static constexpr float red = 0.2126f, green = 0.7152f, blue = 0.0722f;
    static constexpr float a = 2.51f, b = 0.03f, c = 2.43f, d = 0.59f, e = 0.14f;
    static constexpr float darkest = 1e-8f;
};

// A half as a finite, non-negative float; negative, infinite and NaN halves give 0.
inline float halfChannel(uint16_t h)
{
    if (h > largestHalf)
        return 0.0f;
    if (h < smallestNormalHalf)
        return float(h) * subnormalHalfUnit;
    const uint32_t bits = (uint32_t(h) << 13) + exponentRebias;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Table index of a channel already limited to 1.
inline uint32_t srgbIndex(float c)
{
    return c > 0.0f ? uint32_t(std::min(c * 4096.0f, 4095.0f)) : 0;
}

void toneMapPixels(const uint16_t *src, uint8_t *dst, size_t begin, size_t end)
{
    const uint8_t *table = srgbTable();
    for (size_t i = begin; i < end; ++i) {
        const uint16_t *h = src + i * 4;
        const float r = halfChannel(h[0]);
        const float g = halfChannel(h[1]);
        const float b = halfChannel(h[2]);
        const float l = ToneCurve::red * r + ToneCurve::green * g + ToneCurve::blue * b;
        uint32_t ir = 0, ig = 0, ib = 0;
        if (l > ToneCurve::darkest) {
            const float t =
                l * (ToneCurve::a * l + ToneCurve::b) / (l * (ToneCurve::c * l + ToneCurve::d) + ToneCurve::e);
            const float s = std::min(std::max(t, 0.0f), 1.0f) / l;
            ir = srgbIndex(std::min(r * s, 1.0f));
            ig = srgbIndex(std::min(g * s, 1.0f));
            ib = srgbIndex(std::min(b * s, 1.0f));
        }
        uint8_t *d = dst + i * 4;
        d[0] = table[ib];
        d[1] = table[ig];
        d[2] = table[ir];
        d[3] = 255;
    }
}

// Four 32-bit lanes holding halves (zero-extended) to floats, as halfChannel does.
inline V128 halfChannels(V128 h)
{
    const V128 invalid = gt32s(h, splat32(largestHalf));
    const V128 subnormal = gt32s(splat32(smallestNormalHalf), h);
    const V128 normal = add32(shl32<13>(h), splat32(exponentRebias));
    const V128 small = mulF32(i32ToF32(h), splatF32(subnormalHalfUnit));
    const V128 value = bitOr(bitAnd(subnormal, small), bitAndNot(normal, subnormal));
    return bitAndNot(value, invalid);
}

// Table indices of four channels; lanes outside `lit` give 0.
inline V128 srgbIndices(V128 c, V128 s, V128 lit)
{
    const V128 limited = minF32(mulF32(c, s), splatF32(1.0f));
    const V128 index = f32ToI32(minF32(mulF32(limited, splatF32(4096.0f)), splatF32(4095.0f)));
    return bitAnd(index, bitAnd(lit, gtF32(limited, zero())));
}

size_t toneMapPixelsVector(const uint16_t *src, uint8_t *dst, size_t count)
{
    const uint8_t *table = srgbTable();
    const V128 z = zero();
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // Pixels 0 and 1, then 2 and 3: four halves each. Two rounds of interleaving give the
        // red and green halves of all four pixels, then blue and alpha.
        const V128 p01 = load(src + i * 4);
        const V128 p23 = load(src + i * 4 + 8);
        const V128 even = zipLow16(p01, p23);
        const V128 odd = zipHigh16(p01, p23);
        const V128 rg = zipLow16(even, odd);
        const V128 ba = zipHigh16(even, odd);
        const V128 r = halfChannels(zipLow16(rg, z));
        const V128 g = halfChannels(zipHigh16(rg, z));
        const V128 b = halfChannels(zipLow16(ba, z));
        const V128 l = addF32(addF32(mulF32(splatF32(ToneCurve::red), r), mulF32(splatF32(ToneCurve::green), g)),
                              mulF32(splatF32(ToneCurve::blue), b));
        const V128 num = mulF32(l, addF32(mulF32(splatF32(ToneCurve::a), l), splatF32(ToneCurve::b)));
        const V128 den = addF32(mulF32(l, addF32(mulF32(splatF32(ToneCurve::c), l), splatF32(ToneCurve::d))),
                                splatF32(ToneCurve::e));
        const V128 t = minF32(maxF32(divF32(num, den), z), splatF32(1.0f));
        // Dark lanes may divide by 0 here; their indices are masked to 0 below.
        const V128 s = divF32(t, l);
        const V128 lit = gtF32(l, splatF32(ToneCurve::darkest));
        alignas(16) uint32_t ir[4], ig[4], ib[4];
        store(ir, srgbIndices(r, s, lit));
        store(ig, srgbIndices(g, s, lit));
        store(ib, srgbIndices(b, s, lit));
        for (size_t k = 0; k < 4; ++k) {
            const uint32_t pixel =
                uint32_t(table[ib[k]]) | uint32_t(table[ig[k]]) << 8 | uint32_t(table[ir[k]]) << 16 | opaque;
            storePixel(dst + (i + k) * 4, pixel);
        }
    }
    return i;
}

struct SrgbTable {
    uint8_t entries[4096];

    SrgbTable()
    {
        for (int i = 0; i < 4096; ++i) {
            const double v = std::clamp((i + 0.5) / 4096.0, 0.0, 1.0);
            const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
            entries[i] = uint8_t(std::floor(std::clamp(e, 0.0, 1.0) * 255.0 + 0.5));
        }
    }
};

} // namespace

void toneMapHalfToBgra(const uint16_t *src, uint8_t *dst, uint64_t count)
{
    if (!src || !dst)
        return;
    toneMapPixels(src, dst, vectorKernels ? toneMapPixelsVector(src, dst, count) : 0, count);
}

namespace scalar {

void toneMapHalfToBgra(const uint16_t *src, uint8_t *dst, uint64_t count)
{
    if (!src || !dst)
        return;
    toneMapPixels(src, dst, 0, count);
}

} // namespace scalar

const uint8_t *srgbTable()
{
    static const SrgbTable table;
    return table.entries;
}

} // namespace PixelKernels
} // namespace Vymora
