/*
 * Runs pixel and byte-buffer kernels for gray conversion, alpha masks, alpha tests, compositing
 * and change detection. Each public function forwards to a template, and vectorKernels chooses at
 * compile time whether vector steps run at all. One run can be split between vector steps and the
 * scalar loop, so both must round, clamp and compare alike, or a result would depend on its
 * position in the run. The functions in the nested scalar namespace fix the choice to the plain
 * loop.
 */
#include "server/base/ColorSIMD.h"

#include "server/base/Simd128.h"

namespace Vymora {
namespace ColorSIMD {

using namespace Simd;

// Each kernel is written once as a template: Vector = true runs the vector steps first, and the scalar
// loop (shared by both instantiations) finishes from wherever the vector steps stopped. The kernels
// take the vector steps wherever the build has them.
namespace {

// ---- gray ----

uint64_t grayVector(const uint8_t *pixels, uint8_t *gray, uint64_t count, PixelOrder order)
{
    // Bytes 0 and 2 of a pixel sit in the low halves of its two 16-bit lanes, bytes 1 and 3 in the high
    // halves; one multiply-add of each half per pixel gives the weighted sum in a 32-bit lane.
    const bool bgrx = order == PixelOrder::Bgrx;
    // The weights add up to 256, so white stays white after the shift: 255 * 256 >> 8 = 255. Only
    // the places of 29 and 77 depend on the order, since green is byte 1 in both.
    const V128 weights02 = bgrx ? make16(29, 77, 29, 77, 29, 77, 29, 77) : make16(77, 29, 77, 29, 77, 29, 77, 29);
    const V128 weights13 = make16(150, 0, 150, 0, 150, 0, 150, 0);
    const V128 lowBytes = splat16(0x00FF);
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        V128 sums[4];
        for (int k = 0; k < 4; ++k) {
            const V128 v = load(pixels + 4 * (i + 4 * k));
            // The mask leaves bytes 0 and 2 in their 16-bit lanes and the shift brings bytes 1 and
            // 3 down. Byte 3 has weight 0, so it does not affect the gray.
            const V128 s = add32(mulAddPairs16(bitAnd(v, lowBytes), weights02),
                                 mulAddPairs16(shr16<8>(v), weights13));
            sums[k] = shr32<8>(s);
        }
        // Every sum is at most 255 by now, so neither saturating step changes a value.
        store(gray + i, narrow16to8u(narrow32to16s(sums[0], sums[1]), narrow32to16s(sums[2], sums[3])));
    }
    return i;
}

template <bool Vector>
uint64_t grayImpl(const uint8_t *pixels, uint8_t *gray, uint64_t count, PixelOrder order)
{
    const unsigned w0 = order == PixelOrder::Bgrx ? 29 : 77;
    const unsigned w2 = order == PixelOrder::Bgrx ? 77 : 29;
    for (uint64_t i = Vector ? grayVector(pixels, gray, count, order) : 0; i < count; ++i) {
        const uint8_t *p = pixels + 4 * i;
        gray[i] = uint8_t((w0 * p[0] + 150u * p[1] + w2 * p[2]) >> 8);
    }
    return count;
}

// ---- alpha mask ----

uint64_t maskVector(const uint8_t *bgra, uint64_t count, uint8_t threshold, uint8_t *mask)
{
    // The 16 alphas are gathered into one vector in pixel order; each byte above the threshold keeps its
    // bit weight (128 for pixel 0 of a byte down to 1 for pixel 7) and each half sums to one mask byte.
    const V128 limit = splat8(threshold);
    // Each 16-bit constant is stored low byte first, so 0x4080 puts 128 on the first pixel and 64
    // on the second.
    const V128 weights = make16(0x4080, 0x1020, 0x0408, 0x0102, 0x4080, 0x1020, 0x0408, 0x0102);
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const uint8_t *p = bgra + 4 * i;
        const V128 a01 = narrow32to16s(shr32<24>(load(p)), shr32<24>(load(p + 16)));
        const V128 a23 = narrow32to16s(shr32<24>(load(p + 32)), shr32<24>(load(p + 48)));
        const V128 alphas = narrow16to8u(a01, a23);
        // The saturating subtraction gives 0 for an alpha at or below the threshold, and the
        // compare turns that into a full byte that clears the weight. The comparison is therefore
        // unsigned and holds for alphas above 127 too.
        const V128 above = bitAndNot(weights, eq8(subSat8u(alphas, limit), zero()));
        // Against zero, the sum of absolute differences just adds up the eight bytes of each half.
        // With only pixels 0 and 7 above the threshold, the first half gives 128 + 1 = 129, or
        // 0x81. The two sums land in 16-bit lanes 0 and 4.
        const V128 sums = sumAbsDiff8u(above, zero());
        mask[i / 8] = uint8_t(lane16(sums, 0));
        mask[i / 8 + 1] = uint8_t(lane16(sums, 4));
    }
    return i;
}

template <bool Vector>
void maskImpl(const uint8_t *bgra, uint64_t count, uint8_t threshold, uint8_t *mask)
{
    // The vector steps end on a multiple of 16 pixels, so the loop always starts a fresh mask byte.
    for (uint64_t i = Vector ? maskVector(bgra, count, threshold, mask) : 0; i < count; i += 8) {
        uint8_t byte = 0;
        // A short last group leaves its unused low bits at 0: 10 pixels give two bytes, and the
        // second uses only its top two bits.
        for (uint64_t k = 0; k < 8 && i + k < count; ++k) {
            if (bgra[4 * (i + k) + 3] > threshold)
                byte |= uint8_t(0x80u >> k);
        }
        mask[i / 8] = byte;
    }
}

// ---- alpha presence ----

template <bool Vector>
bool hasAlphaImpl(const uint8_t *bgra, uint64_t count)
{
    uint64_t i = 0;
    if (Vector) {
        const V128 alphaBytes = splat32(0xFF000000u);
        for (; i + 16 <= count; i += 16) {
            const uint8_t *p = bgra + 4 * i;
            // One test covers 16 pixels because OR keeps every alpha bit that is set; the colour
            // bytes are masked off afterwards.
            const V128 any = bitOr(bitOr(load(p), load(p + 16)), bitOr(load(p + 32), load(p + 48)));
            if (!isZero(bitAnd(any, alphaBytes)))
                return true;
        }
    }
    for (; i < count; ++i) {
        if (bgra[4 * i + 3] != 0)
            return true;
    }
    return false;
}

// ---- alpha compositing ----

// x / 255 for x = d * (255 - a), exact when a is 0.
inline unsigned divide255(unsigned x)
{
    // For products up to 255 * 255 this is the quotient rounded down: 25400 gives (25400 + 99 + 1)
    // >> 8 = 99.
    return (x + (x >> 8) + 1) >> 8;
}

// Repeats divide255 in 16-bit lanes. The largest product, 255 * 255 = 65025, becomes 65025 + 254 +
// 1 = 65280, which still fits in 16 unsigned bits, so the low half of the multiplication is
// enough.
V128 blendTwoPixels(V128 target16, V128 inverseAlpha16)
{
    const V128 x = mulLow16(target16, inverseAlpha16);
    return shr16<8>(add16(add16(x, shr16<8>(x)), splat16(1)));
}

uint64_t alphaOverVector(const uint8_t *source, uint8_t *target, uint64_t count)
{
    const V128 alphaByte = splat32(0xFF000000u);
    const V128 all255 = splat16(255);
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        for (int k = 0; k < 4; ++k) {
            const uint64_t at = 4 * (i + 4 * k);
            const V128 s = load(source + at);
            const V128 d = load(target + at);
            const V128 a32 = shr32<24>(s);
            const V128 a16 = bitOr(a32, shl32<16>(a32)); // each pixel's alpha in both of its 16-bit lanes
            // Zipping a16 with itself spreads each alpha over four 16-bit lanes, one for each byte
            // of the widened pixel.
            const V128 inv01 = sub16(all255, zipLow16(a16, a16));
            const V128 inv23 = sub16(all255, zipHigh16(a16, a16));
            const V128 rest = narrow16to8u(blendTwoPixels(widenLow8u(d), inv01),
                                           blendTwoPixels(widenHigh8u(d), inv23));
            // The saturating add matches the scalar clamp at 255. Byte 3 is blended along with the
            // colours, so it has to be cleared here before the target's own byte 3 is put back.
            const V128 colour = bitAndNot(addSat8u(s, rest), alphaByte);
            store(target + at, bitOr(colour, bitAnd(d, alphaByte)));
        }
    }
    return i;
}

template <bool Vector>
void alphaOverImpl(const uint8_t *source, uint8_t *target, uint64_t count)
{
    for (uint64_t i = Vector ? alphaOverVector(source, target, count) : 0; i < count; ++i) {
        const uint8_t *s = source + 4 * i;
        uint8_t *t = target + 4 * i;
        const unsigned inverse = 255u - s[3];
        for (int c = 0; c < 3; ++c) {
            // A source colour of 100 with alpha 128 over a target of 200 gives 100 + 200 * 127 /
            // 255 = 100 + 99 = 199. A source colour larger than its alpha can push the sum past
            // 255, hence the clamp.
            const unsigned v = s[c] + divide255(t[c] * inverse);
            t[c] = uint8_t(v > 255 ? 255 : v);
        }
    }
}

// ---- comparisons ----

// Bytes where a and b differ by more than the tolerance are non-zero (all bytes that differ at 0).
template <bool Exact> inline V128 excess(V128 a, V128 b, V128 tolerance)
{
    return Exact ? bitXor(a, b) : subSat8u(absDiff8u(a, b), tolerance);
}

// Returns false at the first group with a difference and leaves done untouched. On success done is
// the number of bytes compared, a multiple of 16: for 100 bytes, one step of 64 and two of 16 set
// it to 96, leaving 4 for the scalar loop in equalImpl.
template <bool Exact>
bool equalVector(const uint8_t *a, const uint8_t *b, uint64_t bytes, uint8_t tolerance, uint64_t &done)
{
    const V128 tol = splat8(tolerance);
    uint64_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        const V128 e0 = excess<Exact>(load(a + i), load(b + i), tol);
        const V128 e1 = excess<Exact>(load(a + i + 16), load(b + i + 16), tol);
        const V128 e2 = excess<Exact>(load(a + i + 32), load(b + i + 32), tol);
        const V128 e3 = excess<Exact>(load(a + i + 48), load(b + i + 48), tol);
        if (!isZero(bitOr(bitOr(e0, e1), bitOr(e2, e3))))
            return false;
    }
    for (; i + 16 <= bytes; i += 16) {
        if (!isZero(excess<Exact>(load(a + i), load(b + i), tol)))
            return false;
    }
    done = i;
    return true;
}

template <bool Vector>
bool equalImpl(const uint8_t *a, const uint8_t *b, uint64_t bytes, uint8_t tolerance)
{
    uint64_t i = 0;
    if (Vector) {
        const bool same = tolerance == 0 ? equalVector<true>(a, b, bytes, 0, i)
                                         : equalVector<false>(a, b, bytes, tolerance, i);
        if (!same)
            return false;
    }
    for (; i < bytes; ++i) {
        const int d = int(a[i]) - int(b[i]);
        if ((d < 0 ? -d : d) > tolerance)
            return false;
    }
    return true;
}

template <bool Vector>
void markImpl(const uint8_t *cur, const uint8_t *prev, uint64_t bytes, uint64_t blockBytes, uint8_t *flags,
              uint64_t flagCount, uint8_t tolerance)
{
    if (blockBytes == 0 || flagCount == 0 || cur == prev)
        return;
    // One comparison of the whole run settles the unchanged case before any work per block.
    if (equalImpl<Vector>(cur, prev, bytes, tolerance))
        return;
    for (uint64_t i = 0; i < flagCount; ++i) {
        if (flags[i])
            continue;
        const uint64_t at = i * blockBytes;
        if (at >= bytes)
            return;
        // The last block may be short: 100 bytes in blocks of 40 leave 20 for block 2.
        const uint64_t n = bytes - at < blockBytes ? bytes - at : blockBytes;
        if (!equalImpl<Vector>(cur + at, prev + at, n, tolerance))
            flags[i] = 1;
    }
}

} // namespace

uint64_t grayBt601(const uint8_t *pixels, uint8_t *gray, uint64_t count, PixelOrder order)
{
    return grayImpl<vectorKernels>(pixels, gray, count, order);
}

void alphaToMask(const uint8_t *bgra, uint64_t count, uint8_t threshold, uint8_t *mask)
{
    maskImpl<vectorKernels>(bgra, count, threshold, mask);
}

bool hasAlpha(const uint8_t *bgra, uint64_t count)
{
    return hasAlphaImpl<vectorKernels>(bgra, count);
}

void alphaOver(const uint8_t *source, uint8_t *target, uint64_t count)
{
    alphaOverImpl<vectorKernels>(source, target, count);
}

bool buffersEqual(const uint8_t *a, const uint8_t *b, uint64_t bytes)
{
    return equalImpl<vectorKernels>(a, b, bytes, 0);
}

bool buffersEqualWithin(const uint8_t *a, const uint8_t *b, uint64_t bytes, uint8_t tolerance)
{
    return equalImpl<vectorKernels>(a, b, bytes, tolerance);
}

void markChangedBlocks(const uint8_t *cur, const uint8_t *prev, uint64_t bytes, uint64_t blockBytes,
                       uint8_t *flags, uint64_t flagCount, uint8_t tolerance)
{
    markImpl<vectorKernels>(cur, prev, bytes, blockBytes, flags, flagCount, tolerance);
}

namespace scalar {

uint64_t grayBt601(const uint8_t *pixels, uint8_t *gray, uint64_t count, PixelOrder order)
{
    return grayImpl<false>(pixels, gray, count, order);
}

void alphaToMask(const uint8_t *bgra, uint64_t count, uint8_t threshold, uint8_t *mask)
{
    maskImpl<false>(bgra, count, threshold, mask);
}

bool hasAlpha(const uint8_t *bgra, uint64_t count)
{
    return hasAlphaImpl<false>(bgra, count);
}

void alphaOver(const uint8_t *source, uint8_t *target, uint64_t count)
{
    alphaOverImpl<false>(source, target, count);
}

bool buffersEqual(const uint8_t *a, const uint8_t *b, uint64_t bytes)
{
    // Tolerance 0 makes the scalar loop exact, since two bytes that differ are at least 1 apart.
    return equalImpl<false>(a, b, bytes, 0);
}

bool buffersEqualWithin(const uint8_t *a, const uint8_t *b, uint64_t bytes, uint8_t tolerance)
{
    return equalImpl<false>(a, b, bytes, tolerance);
}

void markChangedBlocks(const uint8_t *cur, const uint8_t *prev, uint64_t bytes, uint64_t blockBytes,
                       uint8_t *flags, uint64_t flagCount, uint8_t tolerance)
{
    markImpl<false>(cur, prev, bytes, blockBytes, flags, flagCount, tolerance);
}

} // namespace scalar

} // namespace ColorSIMD
} // namespace Vymora
