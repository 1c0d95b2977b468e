#include "server/kernels/Scaling.h"

#include "server/kernels/KernelPath.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace Vymora {
namespace PixelKernels {
namespace {

using namespace Simd;
using namespace kernel;

// ---- Bilinear ------------------------------------------------------------------------------------

// The per-thread tables and rows of scaleBilinear; they only grow.
struct BilinearScratch {
    std::vector<int32_t> xLow, xHigh, yLow, yHigh;
    std::vector<uint16_t> xWeight, yWeight;
    std::vector<uint8_t> rowA, rowB;
};

BilinearScratch &bilinearScratch()
{
    static thread_local BilinearScratch scratch;
    return scratch;
}

// Output pixels begin .. end - 1 of a row. A weight of 0 gives s0's bytes.
void bilinearPixels(const uint8_t *src, uint8_t *dst, int32_t begin, int32_t end, const int32_t *low,
                    const int32_t *high, const uint16_t *weight)
{
    for (int32_t i = begin; i < end; ++i) {
        const uint8_t *s0 = src + size_t(low[i]) * 4;
        const uint8_t *s1 = src + size_t(high[i]) * 4;
        const uint32_t w = weight[i];
        uint8_t *d = dst + size_t(i) * 4;
        for (int c = 0; c < 3; ++c)
            d[c] = uint8_t((s1[c] * w + s0[c] * (256 - w)) >> 8);
        d[3] = 255;
    }
}

// Four output pixels per step; returns how many pixels it wrote.
int32_t bilinearPixelsVector(const uint8_t *src, uint8_t *dst, int32_t count, const int32_t *low, const int32_t *high,
                             const uint16_t *weight)
{
    const V128 full = splat16(256);
    const V128 alpha = splat32(opaque);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const V128 s0 = make32(loadPixel(src + size_t(low[i]) * 4), loadPixel(src + size_t(low[i + 1]) * 4),
                               loadPixel(src + size_t(low[i + 2]) * 4), loadPixel(src + size_t(low[i + 3]) * 4));
        const V128 s1 = make32(loadPixel(src + size_t(high[i]) * 4), loadPixel(src + size_t(high[i + 1]) * 4),
                               loadPixel(src + size_t(high[i + 2]) * 4), loadPixel(src + size_t(high[i + 3]) * 4));
        const V128 w4 = loadLow64(weight + i);
        const V128 pairs = zipLow16(w4, w4);
        const V128 wLow = zipLow32(pairs, pairs);   // pixels 0 and 1, each weight in 4 lanes
        const V128 wHigh = zipHigh32(pairs, pairs); // pixels 2 and 3
        const V128 lo = shr16<8>(add16(mulLow16(widenLow8u(s1), wLow), mulLow16(widenLow8u(s0), sub16(full, wLow))));
        const V128 hi =
            shr16<8>(add16(mulLow16(widenHigh8u(s1), wHigh), mulLow16(widenHigh8u(s0), sub16(full, wHigh))));
        store(dst + size_t(i) * 4, bitOr(narrow16to8u(lo, hi), alpha));
    }
    return i;
}

void bilinearRowWith(Path path, const uint8_t *src, uint8_t *dst, int32_t dstWidth, const int32_t *low,
                     const int32_t *high, const uint16_t *weight)
{
    const int32_t done = path == Path::Vector ? bilinearPixelsVector(src, dst, dstWidth, low, high, weight) : 0;
    bilinearPixels(src, dst, done, dstWidth, low, high, weight);
}

// out = (w x b + (256 - w) x a) >> 8 on bytes 0 to 2 of pixels begin .. end - 1, byte 3 255.
void blendRows(const uint8_t *a, const uint8_t *b, uint8_t *out, int32_t begin, int32_t end, uint32_t w)
{
    for (size_t k = size_t(begin) * 4; k < size_t(end) * 4; k += 4) {
        for (size_t c = 0; c < 3; ++c)
            out[k + c] = uint8_t((w * b[k + c] + (256 - w) * a[k + c]) >> 8);
        out[k + 3] = 255;
    }
}

int32_t blendRowsVector(const uint8_t *a, const uint8_t *b, uint8_t *out, int32_t count, uint32_t w)
{
    const V128 wb = splat16(uint16_t(w));
    const V128 wa = splat16(uint16_t(256 - w));
    const V128 alpha = splat32(opaque);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const V128 va = load(a + size_t(i) * 4);
        const V128 vb = load(b + size_t(i) * 4);
        const V128 lo = shr16<8>(add16(mulLow16(widenLow8u(vb), wb), mulLow16(widenLow8u(va), wa)));
        const V128 hi = shr16<8>(add16(mulLow16(widenHigh8u(vb), wb), mulLow16(widenHigh8u(va), wa)));
        store(out + size_t(i) * 4, bitOr(narrow16to8u(lo, hi), alpha));
    }
    return i;
}

void blendRowsWith(Path path, const uint8_t *a, const uint8_t *b, uint8_t *out, int32_t count, uint32_t w)
{
    const int32_t done = path == Path::Vector ? blendRowsVector(a, b, out, count, w) : 0;
    blendRows(a, b, out, done, count, w);
}

void scaleBilinearWith(Path path, const uint8_t *src, int32_t srcWidth, int32_t srcHeight, size_t srcStride,
                       uint8_t *dst, int32_t dstWidth, int32_t dstHeight, size_t dstStride)
{
    if (!src || !dst || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return;
    BilinearScratch &s = bilinearScratch();
    bilinearAxis(srcWidth, dstWidth, s.xLow, s.xHigh, s.xWeight);
    bilinearAxis(srcHeight, dstHeight, s.yLow, s.yHigh, s.yWeight);
    const size_t rowBytes = size_t(dstWidth) * 4;
    if (s.rowA.size() < rowBytes) {
        s.rowA.resize(rowBytes);
        s.rowB.resize(rowBytes);
    }
    uint8_t *a = s.rowA.data();
    uint8_t *b = s.rowB.data();
    int32_t heldA = -1;
    int32_t heldB = -1;
    const auto resample = [&](int32_t row, uint8_t *into) {
        bilinearRowWith(path, src + size_t(row) * srcStride, into, dstWidth, s.xLow.data(), s.xHigh.data(),
                        s.xWeight.data());
    };
    for (int32_t i = 0; i < dstHeight; ++i, dst += dstStride) {
        const int32_t top = s.yLow[i];
        const int32_t bottom = s.yHigh[i];
        const uint32_t w = s.yWeight[i];
        if (heldA != top) {
            if (heldB == top) {
                std::swap(a, b);
                heldB = -1;
            } else {
                resample(top, a);
            }
            heldA = top;
        }
        if (w == 0 || top == bottom) {
            std::memcpy(dst, a, rowBytes);
            continue;
        }
        if (heldB != bottom) {
            resample(bottom, b);
            heldB = bottom;
        }
        blendRowsWith(path, a, b, dst, dstWidth, w);
    }
}

// ---- Area ----------------------------------------------------------------------------------------

std::vector<uint32_t> &areaScratch()
{
    static thread_local std::vector<uint32_t> accumulator;
    return accumulator;
}

inline int32_t tapCount(const CoverageSpan &span)
{
    return std::clamp(span.count, 0, 16);
}

// Two taps of a vertical span at once: acc[k] = (fresh ? 0 : acc[k]) + wa x a[k] + wb x b[k] for
// bytes begin .. end - 1. A sum of products in 32 bits is the same as adding them one by one.
void accumulateRows(const uint8_t *a, uint32_t wa, const uint8_t *b, uint32_t wb, uint32_t *acc, size_t begin,
                    size_t end, bool fresh)
{
    for (size_t k = begin; k < end; ++k) {
        const uint32_t sum = wa * a[k] + wb * b[k];
        acc[k] = fresh ? sum : acc[k] + sum;
    }
}

// 16 bytes per step: each byte of a is paired with the byte of b in a 32-bit lane and the pair is
// multiplied and summed in one go. Exact while both weights fit a signed 16-bit lane (the weights
// of a span add up to 256); heavier weights are left to the scalar loop.
template <bool Fresh>
size_t accumulateRowsVector(const uint8_t *a, uint32_t wa, const uint8_t *b, uint32_t wb, uint32_t *acc, size_t bytes)
{
    if (wa > 32767 || wb > 32767)
        return 0;
    const V128 weights = splat32(wa | wb << 16);
    const auto put = [acc](size_t k, V128 v) { store(acc + k, Fresh ? v : add32(load(acc + k), v)); };
    size_t k = 0;
    for (; k + 16 <= bytes; k += 16) {
        const V128 va = load(a + k);
        const V128 vb = load(b + k);
        const V128 lo = widenLow8u(va), loB = widenLow8u(vb);
        const V128 hi = widenHigh8u(va), hiB = widenHigh8u(vb);
        put(k, mulAddPairs16(zipLow16(lo, loB), weights));
        put(k + 4, mulAddPairs16(zipHigh16(lo, loB), weights));
        put(k + 8, mulAddPairs16(zipLow16(hi, hiB), weights));
        put(k + 12, mulAddPairs16(zipHigh16(hi, hiB), weights));
    }
    return k;
}

// Sums the taps of one vertical span into the accumulator, two source rows per pass.
void accumulateSpan(Path path, const uint8_t *src, size_t srcStride, const CoverageSpan &y, uint32_t *acc, size_t bytes)
{
    const int32_t taps = tapCount(y);
    if (taps == 0) {
        std::fill(acc, acc + bytes, 0u);
        return;
    }
    for (int32_t t = 0; t < taps; t += 2) {
        const uint8_t *a = src + size_t(y.first + t) * srcStride;
        const bool pair = t + 1 < taps;
        const uint8_t *b = pair ? a + srcStride : a;
        const uint32_t wa = y.weights[t];
        const uint32_t wb = pair ? y.weights[t + 1] : 0;
        const bool fresh = t == 0;
        size_t done = 0;
        if (path == Path::Vector)
            done = fresh ? accumulateRowsVector<true>(a, wa, b, wb, acc, bytes)
                         : accumulateRowsVector<false>(a, wa, b, wb, acc, bytes);
        accumulateRows(a, wa, b, wb, acc, done, bytes, fresh);
    }
}

// One output pixel from the accumulated row (32-bit sums, or 16-bit ones where the weights allow,
// stored xor `moved`): bytes 0 to 2 are the weighted sums >> 16, byte 3 255.
template <typename Sum>
inline uint32_t resolvePixel(const Sum *acc, const CoverageSpan &x, uint32_t moved = 0)
{
    uint32_t sum[3] = {0, 0, 0};
    const int32_t taps = tapCount(x);
    for (int32_t t = 0; t < taps; ++t) {
        const Sum *p = acc + size_t(x.first + t) * 4;
        for (int c = 0; c < 3; ++c)
            sum[c] += x.weights[t] * (p[c] ^ moved);
    }
    return (sum[0] >> 16 & 0xFF) | (sum[1] >> 16 & 0xFF) << 8 | (sum[2] >> 16 & 0xFF) << 16 | opaque;
}

inline uint32_t resolvePixelVector(const uint32_t *acc, const CoverageSpan &x)
{
    V128 sum = zero();
    const int32_t taps = tapCount(x);
    for (int32_t t = 0; t < taps; ++t)
        sum = add32(sum, mulLow32(load(acc + size_t(x.first + t) * 4), splat32(x.weights[t])));
    const V128 bytes = bitAnd(shr32<16>(sum), splat32(0xFF));
    const V128 packed = narrow32to16s(bytes, bytes);
    return low32(narrow16to8u(packed, packed)) | opaque;
}

// True when the weights of every span add up to exactly 256.
bool wholeWeights(const CoverageSpan *spans, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        uint64_t sum = 0;
        for (int32_t t = 0; t < tapCount(spans[i]); ++t)
            sum += spans[i].weights[t];
        if (sum != 256)
            return false;
    }
    return true;
}

// True when every span takes source pixels 2i and 2i + 1 at equal weight: an exact halving.
bool halves(const CoverageSpan *spans, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        const CoverageSpan &s = spans[i];
        if (s.first != 2 * i || s.count != 2 || s.weights[0] != 128 || s.weights[1] != 128)
            return false;
    }
    return true;
}

// An exact halving on both axes: the weighted sums come to 16384 x (a + b + c + d), and >> 16 of that
// is the four pixels' sum >> 2, which 16-bit lanes hold. Four output pixels per step; the rest, and
// the scalar path, go through the general loop.
int32_t halveRowVector(const uint8_t *a, const uint8_t *b, uint8_t *dst, int32_t dstWidth)
{
    const V128 alpha = splat32(opaque);
    int32_t i = 0;
    for (; i + 4 <= dstWidth; i += 4) {
        const uint8_t *pa = a + size_t(i) * 8;
        const uint8_t *pb = b + size_t(i) * 8;
        V128 pairs[2];
        for (int h = 0; h < 2; ++h) {
            const V128 ra = load(pa + 16 * h), rb = load(pb + 16 * h);
            const V128 low = add16(widenLow8u(ra), widenLow8u(rb));
            const V128 high = add16(widenHigh8u(ra), widenHigh8u(rb));
            pairs[h] = shr16<2>(add16(zipLow64(low, high), zipHigh64(low, high)));
        }
        store(dst + size_t(i) * 4, bitOr(narrow16to8u(pairs[0], pairs[1]), alpha));
    }
    return i;
}

// ---- Area in 16-bit lanes ------------------------------------------------------------------------
// Where each span's weights add up to at most 256, a weighted sum of bytes on one axis is at most
// 256 x 255 and fits a 16-bit lane: the vertical sums are kept as such. The horizontal pass takes
// spans of up to three taps in one multiply-add per two taps (below). Wider ones split each sum into
// its high and low byte, sum each part against the weights in 16-bit lanes again, and recombine:
// with H and L those two sums, the total is 256 x H + L, and total >> 16 is (H + (L >> 8)) >> 8,
// which is at most 65535 before its last shift. The bytes are those of the 32-bit loop either way.

// True when the weights of every span add up to at most 256.
bool sixteenBitSums(const CoverageSpan *spans, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        uint64_t sum = 0;
        for (int32_t t = 0; t < tapCount(spans[i]); ++t)
            sum += spans[i].weights[t];
        if (sum > 256)
            return false;
    }
    return true;
}

// Two output pixels' taps at one position of the pair table: their source pixels and their weights,
// each repeated over the pixel's four lanes. A span with fewer taps than the table has weight 0 on
// pixel 0 in the rest.
struct PairTap {
    int32_t pixel[2];
    uint16_t weights[8];
};

// Two taps in one multiply-add: moved down by 32768, the sums fit signed 16-bit lanes, so that one
// multiply-add of a channel's two sums, side by side, gives their products summed in 32 bits; adding
// back 32768 x the weights' total (the bias) gives the exact total. The vertical pass stores the sums
// moved down already where the horizontal one takes them so (in 16 bits, moving down by 32768 is
// flipping the top bit).
constexpr uint16_t movedDown = 0x8000;

// Each 32-bit lane's output value from the multiply-add of moved-down sums. Where every span's
// weights add up to 256 (Whole), the bias is 2^23, which the shift by 16 turns into a whole 128: the
// signed shift of the multiply-add alone gives the value less 128, which narrowPixels puts right.
// Otherwise minusBias is minus 32768 x the pixel's weight total.
template <bool Whole>
inline V128 shiftedTotal(V128 products, V128 minusBias)
{
    return Whole ? shr32s<16>(products) : shr32<16>(sub32(products, minusBias));
}

// Four output pixels from the 16-bit values of two of them in low and two in high, alpha 255: a
// signed narrowing keeps the values less 128, and flipping each byte's top bit adds the 128.
template <bool Whole>
inline V128 narrowPixels(V128 low, V128 high)
{
    const V128 bytes = Whole ? bitXor(narrow16to8s(low, high), splat8(0x80)) : narrow16to8u(low, high);
    return bitOr(bytes, splat32(opaque));
}

// The horizontal pass of spans of up to three taps takes the vertical sums stored in pairs: source
// pixels 2q and 2q + 1 channel by channel side by side, channel c of pixel 2q + j in lanes 2c + j of
// the pair. One multiply-add of a pair against its two weights then gives each channel's two
// products summed in a 32-bit lane, with no shuffle, and a span of up to three taps from pixel f lies
// within the two pairs from pixel 2 x (f / 2).
//
// It resolves `rows` output rows at once, so that each weight is read once for all of them, and their
// sums are interleaved pair by pair: pair q of row r is the 8 lanes from (q x rows + r) x 8, so that
// one address reaches every row's two pairs.
struct FewTaps {
    static constexpr int32_t maxTaps = 3;
    static constexpr int32_t rows = 4;
    static constexpr size_t lanes = 16;
    static constexpr size_t pairLanes = 8;
    static constexpr size_t pairBytes = pairLanes * sizeof(uint16_t);
    std::vector<const uint8_t *> starts;
    std::vector<uint16_t> weights;
};

// The lane of sum k (byte k of the source row) of row 0 in the interleaved pairs.
inline size_t pairedLane(size_t k)
{
    return k / 8 * FewTaps::pairLanes * FewTaps::rows + k % 4 * 2 + k / 4 % 2;
}

// The table of spans of up to three taps over the interleaved sums from `sums`: for each output pixel
// the address of its first pair in row 0 (which saves the step an address calculation per pixel),
// and its weights against the four source pixels of its two pairs, each repeated over the four
// channels (lanes 0 to 7 against the first pair, 8 to 15 against the second; 0 where the span has no
// tap). The table runs to a whole number of four-pixel steps, the extra pixels with no taps.
void buildFewTaps(const CoverageSpan *spans, int32_t dstWidth, const uint16_t *sums, FewTaps &table)
{
    const size_t steps = (size_t(dstWidth) + 3) / 4 * 4;
    const uint8_t *first = reinterpret_cast<const uint8_t *>(sums);
    table.starts.resize(steps);
    table.weights.resize(steps * FewTaps::lanes);
    for (size_t i = 0; i < steps; ++i) {
        // The weights against the four pixels of the two pairs. A span without taps, like a pixel past
        // the last, reads the first pairs at weight 0: its first column may lie anywhere, even where no
        // sums are.
        uint16_t four[4] = {0, 0, 0, 0};
        int32_t pair = 0;
        if (i < size_t(dstWidth) && tapCount(spans[i]) > 0) {
            const CoverageSpan &s = spans[i];
            pair = s.first / 2;
            for (int32_t t = 0; t < std::min(tapCount(s), FewTaps::maxTaps); ++t)
                four[s.first + t - 2 * pair] = uint16_t(s.weights[t]);
        }
        table.starts[i] = first + size_t(pair) * FewTaps::rows * FewTaps::pairBytes;
        uint16_t *w = table.weights.data() + i * FewTaps::lanes;
        for (int32_t j = 0; j < 4; ++j)
            for (int32_t c = 0; c < 4; ++c)
                w[8 * (j / 2) + 2 * c + j % 2] = four[j];
    }
}

// Per-thread storage of the 16-bit path; it only grows.
struct NarrowAreaScratch {
    std::vector<uint16_t> sums;
    std::vector<PairTap> pairs;
    FewTaps fewTaps;
    std::vector<uint8_t> spareRow; // where rows past the picture's last go
};

NarrowAreaScratch &narrowAreaScratch()
{
    static thread_local NarrowAreaScratch scratch;
    return scratch;
}

// The pair table of output pixels 0 .. 2 x (dstWidth / 2) - 1, `taps` entries per pair.
void buildPairTaps(const CoverageSpan *spans, int32_t dstWidth, int32_t taps, std::vector<PairTap> &pairs)
{
    pairs.assign(size_t(dstWidth / 2) * size_t(taps), PairTap{});
    for (int32_t i = 0; i < dstWidth / 2 * 2; ++i) {
        const CoverageSpan &s = spans[i];
        for (int32_t t = 0; t < tapCount(s); ++t) {
            PairTap &entry = pairs[size_t(i / 2) * size_t(taps) + size_t(t)];
            entry.pixel[i % 2] = s.first + t;
            std::fill_n(entry.weights + 4 * (i % 2), 4, uint16_t(s.weights[t]));
        }
    }
}

// True when the spans take source pixels in threes, 2k from 3k and 3k + 1 and 2k + 1 from 3k + 1 and
// 3k + 2, with the same weights for every k: an exact 3:2 reduction.
bool threeToTwo(const CoverageSpan *spans, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        const CoverageSpan &s = spans[i];
        const CoverageSpan &pattern = spans[i % 2];
        if (s.first != 3 * (i / 2) + i % 2 || s.count != 2 || s.weights[0] != pattern.weights[0]
            || s.weights[1] != pattern.weights[1])
            return false;
    }
    return true;
}

// sums[k] = the span's weighted sum of byte k of its source rows xor `moved`, for k = begin .. end - 1;
// stored in pairs where Paired.
void sumRows(const uint8_t *src, size_t srcStride, const CoverageSpan &y, uint16_t *sums, size_t begin, size_t end,
             uint16_t moved, bool paired)
{
    const int32_t taps = tapCount(y);
    for (size_t k = begin; k < end; ++k) {
        uint32_t sum = 0;
        for (int32_t t = 0; t < taps; ++t)
            sum += y.weights[t] * src[size_t(y.first + t) * srcStride + k];
        sums[paired ? pairedLane(k) : k] = uint16_t(sum ^ moved);
    }
}

// The byte c that carries `moved` (a multiple of 256) in the products of a tap of weight w: its
// bytes v widened with c as their high byte are v + 256c, and (v + 256c) x w = v x w + 256cw, which is
// v x w + moved (mod 65536) when cw = moved / 256 (mod 256). With w = 2^k x odd, c is moved / 256 / 2^k
// times the inverse of odd (mod 256), which exists for any odd number; so a c exists for every weight
// from 1 to 255 where moved / 256 is a multiple of 2^k. For 0 and 256 none does unless moved is 0 (c
// is 0 then), and weights above 256 take no 16-bit sums: the answer for all of these is no.
bool carryByte(uint32_t w, uint16_t moved, uint8_t &carry)
{
    if (w == 0 || w > 255)
        return false;
    const uint32_t target = moved >> 8;
    const int k = countTrailingZeros32(w);
    const uint32_t odd = w >> k;
    if (target % (1u << k) != 0)
        return false;
    uint32_t inverse = odd;       // odd x odd = 1 (mod 8)
    inverse *= 2 - odd * inverse; // each step doubles the bits that are right: mod 64
    inverse *= 2 - odd * inverse; // mod 4096
    carry = uint8_t((target >> k) * inverse);
    return true;
}

// FixedTaps, where not 0, is the span's tap count known to the compiler, which then unrolls the taps
// (asked to: left to itself it keeps a loop over three taps) and keeps their weights in registers;
// such spans carry `moved` in their first tap's products (carryByte gives `carry`), the others start
// their sums from it. Adding `moved` to a sum is the same as flipping its top bit.
// Paired stores the sums in interleaved pairs (row 0's lanes from `sums`); a step's four pixels are
// two whole pairs.
template <int32_t FixedTaps, bool Paired>
size_t sumRowsVector(const uint8_t *src, size_t srcStride, const CoverageSpan &y, uint16_t *sums, size_t bytes,
                     uint16_t moved, uint8_t carry)
{
    const int32_t taps = FixedTaps ? FixedTaps : tapCount(y);
    V128 weights[FixedTaps ? FixedTaps : 16];
    const uint8_t *rows[FixedTaps ? FixedTaps : 16];
    for (int32_t t = 0; t < taps; ++t) {
        weights[t] = splat16(uint16_t(y.weights[t]));
        rows[t] = src + size_t(y.first + t) * srcStride;
    }
    const V128 start = FixedTaps ? zero() : splat16(moved);
    const V128 carried = splat8(FixedTaps ? carry : 0);
    const auto step = [&](size_t k) {
        V128 low = start;
        V128 high = start;
        VYMORA_UNROLL(16)
        for (int32_t t = 0; t < taps; ++t) {
            const V128 v = load(rows[t] + k);
            const bool first = FixedTaps && t == 0;
            low = add16(low, mulLow16(first ? zipLow8(v, carried) : widenLow8u(v), weights[t]));
            high = add16(high, mulLow16(first ? zipHigh8(v, carried) : widenHigh8u(v), weights[t]));
        }
        if (Paired) {
            // Each half's two pixels channel by channel side by side.
            store(sums + pairedLane(k), zipLow16(low, zipHigh64(low, low)));
            store(sums + pairedLane(k + 8), zipLow16(high, zipHigh64(high, high)));
        } else {
            store(sums + k, low);
            store(sums + k + 8, high);
        }
    };
    // The rows just below the span are the next output rows' new ones: asking for them now, a line
    // per four steps, hides their reads behind this row's sums. The address may lie past the image
    // (a prefetch never faults), so it is reckoned as a number, in unsigned arithmetic: a span without
    // taps may start at any row, the last index too.
    const uintptr_t ahead = reinterpret_cast<uintptr_t>(src) + (size_t(y.first) + size_t(taps) + 1) * srcStride;
    size_t k = 0;
    for (; k + 64 <= bytes; k += 64) {
        prefetch(reinterpret_cast<const void *>(ahead + k));
        step(k);
        step(k + 16);
        step(k + 32);
        step(k + 48);
    }
    for (; k + 16 <= bytes; k += 16)
        step(k);
    return k;
}

// Horizontal taps on eight 16-bit sums at once, split as described above.
struct SplitSum {
    V128 high = zero();
    V128 low = zero();

    void add(V128 sums, V128 weights)
    {
        high = add16(high, mulLow16(shr16<8>(sums), weights));
        low = add16(low, mulLow16(bitAnd(sums, splat16(0xFF)), weights));
    }
    // The weighted total >> 16 of each lane.
    V128 result() const { return shr16<8>(add16(high, shr16<8>(low))); }
};

// Four output pixels per step from the pair table; returns how many pixels it wrote.
int32_t resolvePairsVector(const uint16_t *sums, const PairTap *pairs, int32_t taps, uint8_t *dst, int32_t dstWidth)
{
    const auto pair = [&](const PairTap *entry) {
        SplitSum sum;
        for (int32_t t = 0; t < taps; ++t) {
            const V128 v = zipLow64(loadLow64(sums + size_t(entry[t].pixel[0]) * 4),
                                    loadLow64(sums + size_t(entry[t].pixel[1]) * 4));
            sum.add(v, load(entry[t].weights));
        }
        return sum.result();
    };
    const V128 alpha = splat32(opaque);
    int32_t i = 0;
    for (; i + 4 <= dstWidth; i += 4) {
        const PairTap *first = pairs + size_t(i / 2) * size_t(taps);
        store(dst + size_t(i) * 4, bitOr(narrow16to8u(pair(first), pair(first + taps)), alpha));
    }
    return i;
}

// Four output pixels of each of the rows from the table of up to three taps, from the entries of the
// first: each weight and start is read once for all rows. A pixel's channels come in 32-bit lanes
// from its two pairs of moved-down sums. Unless Whole, the bias comes from the weights: a multiply-add
// of them with 0x8000 lanes (-32768 as signed) is minus 32768 x their total.
template <bool Whole>
inline void fewTapsStep(const uint8_t *const *starts, const uint16_t *weights, V128 *out)
{
    constexpr int32_t rows = FewTaps::rows;
    constexpr size_t nextPair = rows * FewTaps::pairBytes;
    // Unrolled, two pixels at a time narrowed at once, so that every row's values stay in registers.
    V128 halves[rows][2];
    VYMORA_UNROLL(2)
    for (int32_t h = 0; h < 2; ++h) {
        V128 pixels[rows][2];
        VYMORA_UNROLL(2)
        for (int32_t m = 0; m < 2; ++m) {
            const int32_t n = 2 * h + m;
            const V128 first = load(weights + n * FewTaps::lanes);
            const V128 second = load(weights + n * FewTaps::lanes + 8);
            const V128 minusBias = Whole ? zero() : mulAddPairs16(add16(first, second), splat16(0x8000));
            const uint8_t *p = starts[n];
            VYMORA_UNROLL(4)
            for (int32_t r = 0; r < rows; ++r) {
                const uint8_t *pair = p + size_t(r) * FewTaps::pairBytes;
                const V128 total =
                    add32(mulAddPairs16(load(pair), first), mulAddPairs16(load(pair + nextPair), second));
                pixels[r][m] = shiftedTotal<Whole>(total, minusBias);
            }
        }
        VYMORA_UNROLL(4)
        for (int32_t r = 0; r < rows; ++r)
            halves[r][h] = narrow32to16s(pixels[r][0], pixels[r][1]);
    }
    VYMORA_UNROLL(4)
    for (int32_t r = 0; r < rows; ++r)
        out[r] = narrowPixels<Whole>(halves[r][0], halves[r][1]);
}

// Whole rows from the table of up to three taps, four output pixels per step.
template <bool Whole>
void resolveFewTapsVector(const FewTaps &table, uint8_t *const *dst, int32_t dstWidth)
{
    const uint8_t *const *starts = table.starts.data();
    const uint16_t *weights = table.weights.data();
    V128 out[FewTaps::rows];
    int32_t i = 0;
    for (; i + 4 <= dstWidth; i += 4) {
        fewTapsStep<Whole>(starts + i, weights + size_t(i) * FewTaps::lanes, out);
        VYMORA_UNROLL(4)
        for (int32_t r = 0; r < FewTaps::rows; ++r)
            store(dst[r] + size_t(i) * 4, out[r]);
    }
    if (i == dstWidth)
        return;
    fewTapsStep<Whole>(starts + i, weights + size_t(i) * FewTaps::lanes, out);
    for (int32_t r = 0; r < FewTaps::rows; ++r) {
        uint8_t last[16];
        store(last, out[r]);
        std::memcpy(dst[r] + size_t(i) * 4, last, size_t(dstWidth - i) * 4);
    }
}

// An exact 3:2 reduction: output pixels 2k and 2k + 1 take source pixels 3k, 3k + 1 (one load) and
// 3k + 1, 3k + 2 (another), whose lanes paired by channel give 2k from their low halves and 2k + 1
// from their high ones. Four output pixels per step, over moved-down sums.
template <bool Whole>
int32_t resolveThreeToTwoVector(const uint16_t *sums, const CoverageSpan *spans, uint8_t *dst, int32_t dstWidth)
{
    if (dstWidth < 2)
        return 0;
    const auto weights = [](const CoverageSpan &s) {
        const uint16_t a = uint16_t(s.weights[0]), b = uint16_t(s.weights[1]);
        return make16(a, b, a, b, a, b, a, b);
    };
    const auto minusBias = [](const CoverageSpan &s) { return splat32(0u - 32768 * (s.weights[0] + s.weights[1])); };
    const V128 evenWeights = weights(spans[0]), oddWeights = weights(spans[1]);
    const V128 evenBias = minusBias(spans[0]), oddBias = minusBias(spans[1]);
    const auto pair = [&](const uint16_t *p) {
        const V128 left = load(p);
        const V128 right = load(p + 4);
        return narrow32to16s(shiftedTotal<Whole>(mulAddPairs16(zipLow16(left, right), evenWeights), evenBias),
                             shiftedTotal<Whole>(mulAddPairs16(zipHigh16(left, right), oddWeights), oddBias));
    };
    int32_t i = 0;
    for (; i + 4 <= dstWidth; i += 4) {
        const uint16_t *p = sums + size_t(3 * (i / 2)) * 4;
        store(dst + size_t(i) * 4, narrowPixels<Whole>(pair(p), pair(p + 12)));
    }
    return i;
}

// The horizontal pass of one output row over sums not in pairs: the 3:2 kernel where the spans follow
// it, the pair table otherwise; returns how many pixels it wrote.
struct AreaRow {
    const CoverageSpan *xSpans;
    const NarrowAreaScratch &tables;
    int32_t taps;
    bool threeTwo;
    bool whole;

    int32_t resolve(const uint16_t *sums, uint8_t *dst, int32_t dstWidth) const
    {
        if (threeTwo)
            return whole ? resolveThreeToTwoVector<true>(sums, xSpans, dst, dstWidth)
                         : resolveThreeToTwoVector<false>(sums, xSpans, dst, dstWidth);
        return resolvePairsVector(sums, tables.pairs.data(), taps, dst, dstWidth);
    }
};

// The vertical pass of one output row into 16-bit sums, with the common tap counts unrolled.
template <bool Paired>
size_t sumRowsFast(const uint8_t *src, size_t srcStride, const CoverageSpan &y, uint16_t *sums, size_t bytes,
                   uint16_t moved)
{
    uint8_t carry = 0;
    const int32_t taps = tapCount(y);
    if (taps == 2 && carryByte(y.weights[0], moved, carry))
        return sumRowsVector<2, Paired>(src, srcStride, y, sums, bytes, moved, carry);
    if (taps == 3 && carryByte(y.weights[0], moved, carry))
        return sumRowsVector<3, Paired>(src, srcStride, y, sums, bytes, moved, carry);
    return sumRowsVector<0, Paired>(src, srcStride, y, sums, bytes, moved, carry);
}

// The vector path wherever the weights allow 16-bit sums: the vertical pass of each output row into
// 16-bit sums, then the horizontal pass. Where no span has more than three taps (and the spans are not
// an exact 3:2), FewTaps::rows rows at a time over sums in interleaved pairs, the rows past the last
// going to a spare row; otherwise a row at a time (AreaRow).
void downscaleArea16(const uint8_t *src, size_t srcStride, uint8_t *dst, size_t dstStride, const CoverageSpan *xSpans,
                     int32_t dstWidth, const CoverageSpan *ySpans, int32_t dstHeight, size_t bytes)
{
    NarrowAreaScratch &s = narrowAreaScratch();
    // Room for the pixels the table of up to three taps reads at weight 0 past the last column.
    const size_t pairsPerRow = (bytes + size_t(FewTaps::maxTaps) * 4 + 7) / 8;
    const size_t lanes = pairsPerRow * FewTaps::pairLanes * FewTaps::rows;
    if (s.sums.size() < lanes)
        s.sums.resize(lanes);
    uint16_t *sums = s.sums.data();
    const bool threeTwo = threeToTwo(xSpans, dstWidth);
    int32_t taps = 0;
    for (int32_t i = 0; i < dstWidth; ++i)
        taps = std::max(taps, tapCount(xSpans[i]));
    const bool paired = taps <= FewTaps::maxTaps && !threeTwo;
    const uint16_t moved = taps > FewTaps::maxTaps ? 0 : movedDown;
    const bool whole = wholeWeights(xSpans, dstWidth);
    const auto sumRow = [&](int32_t j, uint16_t *into) {
        const CoverageSpan &y = ySpans[j];
        const size_t done = paired ? sumRowsFast<true>(src, srcStride, y, into, bytes, moved)
                                   : sumRowsFast<false>(src, srcStride, y, into, bytes, moved);
        sumRows(src, srcStride, y, into, done, bytes, moved, paired);
    };
    if (paired) {
        buildFewTaps(xSpans, dstWidth, sums, s.fewTaps);
        if (s.spareRow.size() < size_t(dstWidth) * 4)
            s.spareRow.resize(size_t(dstWidth) * 4);
        for (int32_t j = 0; j < dstHeight; j += FewTaps::rows) {
            uint8_t *rows[FewTaps::rows];
            for (int32_t r = 0; r < FewTaps::rows; ++r) {
                const bool inside = j + r < dstHeight;
                if (inside)
                    sumRow(j + r, sums + size_t(r) * FewTaps::pairLanes);
                rows[r] = inside ? dst + size_t(j + r) * dstStride : s.spareRow.data();
            }
            if (whole)
                resolveFewTapsVector<true>(s.fewTaps, rows, dstWidth);
            else
                resolveFewTapsVector<false>(s.fewTaps, rows, dstWidth);
        }
        return;
    }
    if (taps > FewTaps::maxTaps)
        buildPairTaps(xSpans, dstWidth, taps, s.pairs);
    const AreaRow row{xSpans, s, taps, threeTwo, whole};
    for (int32_t j = 0; j < dstHeight; ++j) {
        uint8_t *out = dst + size_t(j) * dstStride;
        sumRow(j, sums);
        for (int32_t i = row.resolve(sums, out, dstWidth); i < dstWidth; ++i)
            storePixel(out + size_t(i) * 4, resolvePixel(sums, xSpans[i], moved));
    }
}

// Spans whose weights add up to more than 256 (and the scalar path) accumulate in 32 bits.
void downscaleAreaWith(Path path, const uint8_t *src, size_t srcStride, uint8_t *dst, size_t dstStride,
                       const CoverageSpan *xSpans, int32_t dstWidth, const CoverageSpan *ySpans, int32_t dstHeight)
{
    if (!src || !dst || !xSpans || !ySpans || dstWidth <= 0 || dstHeight <= 0)
        return;
    const bool halving = path == Path::Vector && halves(xSpans, dstWidth) && halves(ySpans, dstHeight);
    // The last span reaches furthest in any table that moves left to right; taking the furthest
    // reach of all keeps a table out of order from reading columns that were never accumulated. A
    // span without taps reaches nothing, wherever its first column lies.
    int64_t columns = 0;
    for (int32_t i = 0; i < dstWidth; ++i)
        if (tapCount(xSpans[i]) > 0)
            columns = std::max(columns, int64_t(xSpans[i].first) + tapCount(xSpans[i]));
    if (columns <= 0)
        return;
    const size_t bytes = size_t(columns) * 4;
    if (path == Path::Vector && !halving && sixteenBitSums(xSpans, dstWidth) && sixteenBitSums(ySpans, dstHeight)) {
        downscaleArea16(src, srcStride, dst, dstStride, xSpans, dstWidth, ySpans, dstHeight, bytes);
        return;
    }
    std::vector<uint32_t> &accumulator = areaScratch();
    if (accumulator.size() < bytes)
        accumulator.resize(bytes);
    uint32_t *acc = accumulator.data();
    for (int32_t j = 0; j < dstHeight; ++j, dst += dstStride) {
        const int32_t done = halving
            ? halveRowVector(src + size_t(2 * j) * srcStride, src + size_t(2 * j + 1) * srcStride, dst, dstWidth)
            : 0;
        if (done == dstWidth)
            continue;
        accumulateSpan(path, src, srcStride, ySpans[j], acc, bytes);
        for (int32_t i = done; i < dstWidth; ++i) {
            const uint32_t pixel =
                path == Path::Vector ? resolvePixelVector(acc, xSpans[i]) : resolvePixel(acc, xSpans[i]);
            storePixel(dst + size_t(i) * 4, pixel);
        }
    }
}

} // namespace

void bilinearAxis(int32_t src, int32_t dst, std::vector<int32_t> &low, std::vector<int32_t> &high,
                  std::vector<uint16_t> &weight)
{
    if (src <= 0 || dst <= 0)
        return;
    low.resize(size_t(dst));
    high.resize(size_t(dst));
    weight.resize(size_t(dst));
    const int64_t step = int64_t(src) * 65536 / dst;
    int64_t pos = step / 2 - 32768;
    for (int32_t i = 0; i < dst; ++i, pos += step) {
        const int64_t p = std::max<int64_t>(pos, 0);
        const int64_t e = p >> 16;
        low[i] = int32_t(std::min<int64_t>(e, src - 1));
        high[i] = low[i] + 1 < src ? low[i] + 1 : low[i];
        weight[i] = e < src - 1 ? uint16_t((p & 0xFFFF) >> 8) : 0;
    }
}

void bilinearRow(const uint8_t *src, uint8_t *dst, int32_t dstWidth, const int32_t *low, const int32_t *high,
                 const uint16_t *weight)
{
    bilinearRowWith(fastest, src, dst, dstWidth, low, high, weight);
}

void scaleBilinear(const uint8_t *src, int32_t srcWidth, int32_t srcHeight, uint64_t srcStride, uint8_t *dst,
                   int32_t dstWidth, int32_t dstHeight, uint64_t dstStride)
{
    scaleBilinearWith(fastest, src, srcWidth, srcHeight, srcStride, dst, dstWidth, dstHeight, dstStride);
}

void downscaleAreaBGRA(const uint8_t *src, uint64_t srcStride, uint8_t *dst, uint64_t dstStride,
                       const CoverageSpan *xSpans, int32_t dstWidth, const CoverageSpan *ySpans, int32_t dstHeight)
{
    downscaleAreaWith(fastest, src, srcStride, dst, dstStride, xSpans, dstWidth, ySpans, dstHeight);
}

namespace scalar {

void bilinearRow(const uint8_t *src, uint8_t *dst, int32_t dstWidth, const int32_t *low, const int32_t *high,
                 const uint16_t *weight)
{
    bilinearRowWith(Path::Scalar, src, dst, dstWidth, low, high, weight);
}

void scaleBilinear(const uint8_t *src, int32_t srcWidth, int32_t srcHeight, uint64_t srcStride, uint8_t *dst,
                   int32_t dstWidth, int32_t dstHeight, uint64_t dstStride)
{
    scaleBilinearWith(Path::Scalar, src, srcWidth, srcHeight, srcStride, dst, dstWidth, dstHeight, dstStride);
}

void downscaleAreaBGRA(const uint8_t *src, uint64_t srcStride, uint8_t *dst, uint64_t dstStride,
                       const CoverageSpan *xSpans, int32_t dstWidth, const CoverageSpan *ySpans, int32_t dstHeight)
{
    downscaleAreaWith(Path::Scalar, src, srcStride, dst, dstStride, xSpans, dstWidth, ySpans, dstHeight);
}

} // namespace scalar

} // namespace PixelKernels
} // namespace Vymora
