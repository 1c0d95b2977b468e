#include "server/encoders/ColorRuns.h"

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

void pack565(const uint8_t *bgrx, uint8_t *out, size_t count)
{
    for (size_t i = 0; i < count; ++i, bgrx += 4, out += 2) {
        const uint32_t v = uint32_t(bgrx[2] >> 3) << 11 | uint32_t(bgrx[1] >> 2) << 5 | (bgrx[0] >> 3);
        out[0] = uint8_t(v);
        out[1] = uint8_t(v >> 8);
    }
}

void pack555(const uint8_t *bgrx, uint8_t *out, size_t count)
{
    for (size_t i = 0; i < count; ++i, bgrx += 4, out += 2) {
        const uint32_t v = uint32_t(bgrx[2] >> 3) << 10 | uint32_t(bgrx[1] >> 3) << 5 | (bgrx[0] >> 3);
        out[0] = uint8_t(v);
        out[1] = uint8_t(v >> 8);
    }
}

void packTopBits8(const uint8_t *bgrx, uint8_t *out, size_t count, const PixelFormat &target)
{
    const Channel8 r = channel8(target.redMax, target.redShift);
    const Channel8 g = channel8(target.greenMax, target.greenShift);
    const Channel8 b = channel8(target.blueMax, target.blueShift);
    for (size_t i = 0; i < count; ++i, bgrx += 4) {
        const uint32_t v = (shiftLeft(uint32_t(bgrx[2]) >> r.drop, r.shift) & r.mask)
            | (shiftLeft(uint32_t(bgrx[1]) >> g.drop, g.shift) & g.mask)
            | (shiftLeft(uint32_t(bgrx[0]) >> b.drop, b.shift) & b.mask);
        out[i] = uint8_t(v);
    }
}

void ditherTopBits8(const uint8_t *bgrx, uint8_t *out, size_t count, int32_t x, int32_t y,
                    const PixelFormat &target)
{
    const Channel8 r = channel8(target.redMax, target.redShift);
    const Channel8 g = channel8(target.greenMax, target.greenShift);
    const Channel8 b = channel8(target.blueMax, target.blueShift);
    const uint8_t *row = bayer[y & 3];
    for (size_t i = 0; i < count; ++i, bgrx += 4) {
        const uint32_t m = row[(uint32_t(x) + i) & 3];
        out[i] = uint8_t(ditherChannel(bgrx[2], m, r) | ditherChannel(bgrx[1], m, g)
                         | ditherChannel(bgrx[0], m, b));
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
