#include "server/encoders/ColorRuns.h"

#include "server/base/Simd128.h"
#include "server/encoders/FormatRules.h"

#include <algorithm>

namespace Vymora {

namespace {

const uint8_t bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// How one channel lands in an 8-bit target: drop `drop` low bits, then move up by `shift`.
struct Channel8 {
    unsigned drop;
    unsigned shift;
    uint32_t mask;
    int bits;
};

Channel8 channel8(uint32_t max, unsigned shift)
{
    const int bits = channelBits(max);
    return {unsigned(bits < 8 ? 8 - bits : 0), shift, shiftLeft(max, shift), bits};
}

uint32_t ditherChannel(uint32_t c, uint32_t m, const Channel8 &ch)
{
    const uint32_t d = ch.bits < 4 ? m << (4 - ch.bits) : m;
    return shiftLeft(std::min<uint32_t>(c + d, 255) >> ch.drop, ch.shift);
}

} // namespace

void packRgb24(const uint8_t *bgrx, uint8_t *out, size_t count)
{
    for (size_t i = 0; i < count; ++i, bgrx += 4, out += 3) {
        out[0] = bgrx[2];
        out[1] = bgrx[1];
        out[2] = bgrx[0];
    }
}

void packBgr24(const uint8_t *bgrx, uint8_t *out, size_t count)
{
    for (size_t i = 0; i < count; ++i, bgrx += 4, out += 3) {
        out[0] = bgrx[0];
        out[1] = bgrx[1];
        out[2] = bgrx[2];
    }
}

void packRgb18(const uint8_t *bgrx, uint8_t *out, size_t count)
{
    for (size_t i = 0; i < count; ++i, bgrx += 4, out += 3) {
        out[0] = bgrx[2] >> 2;
        out[1] = bgrx[1] >> 2;
        out[2] = bgrx[0] >> 2;
    }
}

namespace {

// 16-bit packing of four BGRX pixels in 32-bit lanes: each channel moved down to its field.
template <int RShift, uint32_t RMask, int GShift, uint32_t GMask>
inline Simd::V128 packChannels16(Simd::V128 v)
{
    using namespace Simd;
    return bitOr(bitOr(bitAnd(shr32<RShift>(v), splat32(RMask)), bitAnd(shr32<GShift>(v), splat32(GMask))),
                 bitAnd(shr32<3>(v), splat32(0x1F)));
}

// Four vectors of four 32-bit values below 0x10000 to two vectors of eight 16-bit values.
inline void store16x8(uint8_t *out, Simd::V128 a, Simd::V128 b)
{
    using namespace Simd;
    const V128 bias = splat32(0x8000);
    store(out, bitXor(narrow32to16s(sub32(a, bias), sub32(b, bias)), splat16(0x8000)));
}

template <int RShift, uint32_t RMask, int GShift, uint32_t GMask>
size_t pack16Vector(const uint8_t *bgrx, uint8_t *out, size_t count)
{
    size_t i = 0;
    for (; Simd::vectorKernels && i + 8 <= count; i += 8) {
        const Simd::V128 a = packChannels16<RShift, RMask, GShift, GMask>(Simd::load(bgrx + 4 * i));
        const Simd::V128 b = packChannels16<RShift, RMask, GShift, GMask>(Simd::load(bgrx + 4 * i + 16));
        store16x8(out + 2 * i, a, b);
    }
    return i;
}

void store16(uint8_t *out, uint32_t v)
{
    out[0] = uint8_t(v);
    out[1] = uint8_t(v >> 8);
}

// One channel of an 8-bit target in 16-bit lanes: c >> drop, then << shift, kept to the mask.
struct LaneChannel {
    bool dropBits;
    Simd::V128 dropMul;  // c * 2^(16 - drop) >> 16 == c >> drop
    Simd::V128 shiftMul; // * 2^shift, shifts of 8 or more leave the byte anyway
    Simd::V128 mask;
};

LaneChannel laneChannel(const Channel8 &ch, uint32_t byteMask)
{
    return {ch.drop != 0, Simd::splat16(uint16_t(1u << (16 - (ch.drop & 15)))),
            Simd::splat16(uint16_t(1u << (ch.shift < 8 ? ch.shift : 8))), Simd::splat16(uint16_t(byteMask & 0xFF))};
}

inline Simd::V128 laneLevel(Simd::V128 c, const LaneChannel &ch)
{
    using namespace Simd;
    const V128 top = ch.dropBits ? mulHigh16u(c, ch.dropMul) : c;
    return bitAnd(mulLow16(top, ch.shiftMul), ch.mask);
}

// Byte `Byte` of each of eight pixels in two vectors, as 16-bit lanes.
template <int Byte>
inline Simd::V128 channelLanes(Simd::V128 a, Simd::V128 b)
{
    using namespace Simd;
    const V128 low = splat32(0xFF);
    return narrow32to16s(bitAnd(shr32<8 * Byte>(a), low), bitAnd(shr32<8 * Byte>(b), low));
}

template <>
inline Simd::V128 channelLanes<0>(Simd::V128 a, Simd::V128 b)
{
    using namespace Simd;
    const V128 low = splat32(0xFF);
    return narrow32to16s(bitAnd(a, low), bitAnd(b, low));
}

inline Simd::V128 packEight(Simd::V128 a, Simd::V128 b, const LaneChannel &r, const LaneChannel &g,
                            const LaneChannel &bl)
{
    using namespace Simd;
    return bitOr(bitOr(laneLevel(channelLanes<2>(a, b), r), laneLevel(channelLanes<1>(a, b), g)),
                 laneLevel(channelLanes<0>(a, b), bl));
}

// 16 pixels per step; `dither` is added to every group of four pixels with saturation first.
size_t topBits8Vector(const uint8_t *bgrx, uint8_t *out, size_t count, const Channel8 ch[3],
                      const uint32_t masks[3], Simd::V128 dither)
{
    using namespace Simd;
    const LaneChannel r = laneChannel(ch[0], masks[0]);
    const LaneChannel g = laneChannel(ch[1], masks[1]);
    const LaneChannel b = laneChannel(ch[2], masks[2]);
    size_t i = 0;
    for (; vectorKernels && i + 16 <= count; i += 16) {
        const uint8_t *p = bgrx + 4 * i;
        const V128 v0 = addSat8u(load(p), dither), v1 = addSat8u(load(p + 16), dither);
        const V128 v2 = addSat8u(load(p + 32), dither), v3 = addSat8u(load(p + 48), dither);
        store(out + i, narrow16to8u(packEight(v0, v1, r, g, b), packEight(v2, v3, r, g, b)));
    }
    return i;
}

void channels8(const PixelFormat &t, Channel8 ch[3])
{
    ch[0] = channel8(t.redMax, t.redShift);
    ch[1] = channel8(t.greenMax, t.greenShift);
    ch[2] = channel8(t.blueMax, t.blueShift);
}

} // namespace

void pack565(const uint8_t *bgrx, uint8_t *out, size_t count)
{
    for (size_t i = pack16Vector<8, 0xF800, 5, 0x07E0>(bgrx, out, count); i < count; ++i) {
        const uint8_t *p = bgrx + 4 * i;
        store16(out + 2 * i, uint32_t(p[2] >> 3) << 11 | uint32_t(p[1] >> 2) << 5 | (p[0] >> 3));
    }
}

void pack555(const uint8_t *bgrx, uint8_t *out, size_t count)
{
    for (size_t i = pack16Vector<9, 0x7C00, 6, 0x03E0>(bgrx, out, count); i < count; ++i) {
        const uint8_t *p = bgrx + 4 * i;
        store16(out + 2 * i, uint32_t(p[2] >> 3) << 10 | uint32_t(p[1] >> 3) << 5 | (p[0] >> 3));
    }
}

void packTopBits8(const uint8_t *bgrx, uint8_t *out, size_t count, const PixelFormat &target)
{
    Channel8 ch[3];
    channels8(target, ch);
    const uint32_t masks[3] = {ch[0].mask, ch[1].mask, ch[2].mask};
    for (size_t i = topBits8Vector(bgrx, out, count, ch, masks, Simd::zero()); i < count; ++i) {
        const uint8_t *p = bgrx + 4 * i;
        out[i] = uint8_t((shiftLeft(uint32_t(p[2]) >> ch[0].drop, ch[0].shift) & ch[0].mask)
                         | (shiftLeft(uint32_t(p[1]) >> ch[1].drop, ch[1].shift) & ch[1].mask)
                         | (shiftLeft(uint32_t(p[0]) >> ch[2].drop, ch[2].shift) & ch[2].mask));
    }
}

void ditherTopBits8(const uint8_t *bgrx, uint8_t *out, size_t count, int32_t x, int32_t y,
                    const PixelFormat &target)
{
    Channel8 ch[3];
    channels8(target, ch);
    const uint8_t *row = bayer[y & 3];
    // Dithered levels are not cut to the maximum: every bit a level can have stays.
    const uint32_t masks[3] = {shiftLeft(0xFFu >> ch[0].drop, ch[0].shift),
                               shiftLeft(0xFFu >> ch[1].drop, ch[1].shift),
                               shiftLeft(0xFFu >> ch[2].drop, ch[2].shift)};
    auto offset = [&](uint32_t m, const Channel8 &c) { return c.bits < 4 ? m << (4 - c.bits) : m; };
    uint8_t pattern[16];
    for (int k = 0; k < 4; ++k) {
        const uint32_t m = row[(uint32_t(x) + uint32_t(k)) & 3];
        pattern[4 * k] = uint8_t(offset(m, ch[2]));
        pattern[4 * k + 1] = uint8_t(offset(m, ch[1]));
        pattern[4 * k + 2] = uint8_t(offset(m, ch[0]));
        pattern[4 * k + 3] = 0;
    }
    for (size_t i = topBits8Vector(bgrx, out, count, ch, masks, Simd::load(pattern)); i < count; ++i) {
        const uint8_t *p = bgrx + 4 * i;
        const uint32_t m = row[(uint32_t(x) + i) & 3];
        out[i] = uint8_t(ditherChannel(p[2], m, ch[0]) | ditherChannel(p[1], m, ch[1])
                         | ditherChannel(p[0], m, ch[2]));
    }
}

uint8_t ditherPixel8(uint8_t b, uint8_t g, uint8_t r, int32_t x, int32_t y, const PixelFormat &target)
{
    const uint8_t px[4] = {b, g, r, 0};
    uint8_t out = 0;
    ditherTopBits8(px, &out, 1, x, y, target);
    return out;
}

} // namespace Vymora
