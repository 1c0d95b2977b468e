#include "server/encoders/ZRLEEncoder.h"

#include "server/base/IBuffer.h"
#include "server/base/Log.h"
#include "server/base/Simd128.h"
#include "server/encoders/FormatRules.h"

#include <algorithm>
#include <cstring>

namespace Vymora {

namespace {

const int32_t tileSize = 64;
const int32_t paletteLimit = 127;
// The most colours of a packed-palette tile.
const int32_t packedLimit = 16;
const uint8_t plainRle = 128;
// What the update and output buffers hold from the start, and what the update buffer keeps in memory
// between rects: the usual update, a region of a few hundred thousand pixels, fits in it.
const size_t reservedBytes = 262144;
// What the output buffer keeps in memory between rects: deflate gives the usual update back in a
// fraction of its size, so only a whole screen writes further, and what it wrote there goes back.
const size_t keptCompressedBytes = 65536;
// The plain-RLE form of a 64 x 64 tile of 4-byte pixels that all differ: subencoding byte, then a
// pixel and a one-byte run length per pixel.
const size_t rleWorstCase = size_t(tileSize) * tileSize * 5 + 1;

template <int B>
struct Pixel {
    using Type = uint32_t;
};
template <>
struct Pixel<1> {
    using Type = uint8_t;
};
template <>
struct Pixel<2> {
    using Type = uint16_t;
};

// A stored pixel as a value whose little-endian bytes are the stored bytes.
template <int B>
inline uint32_t loadPixel(const uint8_t *p)
{
    if (B == 3)
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    typename Pixel<B>::Type v;
    std::memcpy(&v, p, B);
    return v;
}

// The pixels of a row, after its first, that differ from the pixel before them in the masked bits.
template <int B>
size_t changesAlongRow(const uint8_t *row, int32_t w, uint32_t mask)
{
    size_t changes = 0;
    int32_t x = 1;
    if (B == 4 && Simd::vectorKernels) {
        // Lanes of equal neighbours count down from zero: a compare gives -1 per match.
        const Simd::V128 m = Simd::splat32(mask);
        Simd::V128 equal = Simd::zero();
        for (; x + 4 <= w; x += 4) {
            const Simd::V128 d = Simd::bitAnd(Simd::bitXor(Simd::load(row + 4 * x), Simd::load(row + 4 * x - 4)), m);
            equal = Simd::add32(equal, Simd::eq32(d, Simd::zero()));
        }
        int32_t lanes[4];
        Simd::store(lanes, equal);
        changes = size_t(x - 1) + size_t(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
    }
    for (; x < w; ++x)
        changes += ((loadPixel<B>(row + size_t(x) * B) ^ loadPixel<B>(row + size_t(x - 1) * B)) & mask) != 0;
    return changes;
}

// The first column from x on whose pixel differs from value in the masked bits, or w.
template <int B>
inline int32_t runEnd(const uint8_t *row, int32_t x, int32_t w, uint32_t value, uint32_t mask)
{
    if (B == 4 && Simd::vectorKernels) {
        const Simd::V128 m = Simd::splat32(mask);
        const Simd::V128 v = Simd::splat32(value);
        for (; x + 4 <= w; x += 4) {
            const Simd::V128 d = Simd::bitAnd(Simd::bitXor(Simd::load(row + 4 * x), v), m);
            const int differing = Simd::firstNonZeroLane32(d);
            if (differing < 4)
                return x + differing;
        }
    }
    while (x < w && (loadPixel<B>(row + size_t(x) * B) & mask) == value)
        ++x;
    return x;
}

// Walks a tile's pixels in runs of one masked value, row after row with the rows joined, calling
// onRun(value, length) for each run in order until it returns false. False when it was stopped.
template <int B, typename OnRun>
bool forEachRun(const uint8_t *row, size_t stride, int32_t w, int32_t h, uint32_t mask, OnRun onRun)
{
    uint32_t value = loadPixel<B>(row) & mask;
    uint32_t run = 0;
    for (int32_t y = 0; y < h; ++y, row += stride) {
        for (int32_t x = 0;; ++x) {
            const int32_t end = runEnd<B>(row, x, w, value, mask);
            run += uint32_t(end - x);
            if (end == w)
                break;
            if (!onRun(value, run))
                return false;
            x = end;
            value = loadPixel<B>(row + size_t(x) * B) & mask;
            run = 1;
        }
    }
    return onRun(value, run);
}

// Appends the three bytes at offset (0 or 1) of each of count 4-byte pixels, four pixels to a step.
inline uint8_t *packThreeOfFour(const uint8_t *pixels, int32_t count, int32_t offset, uint8_t *p)
{
    const int shift = 8 * offset;
    int32_t i = 0;
    for (; i + 4 <= count; i += 4, pixels += 16, p += 12) {
        uint32_t q[4];
        std::memcpy(q, pixels, 16);
        for (uint32_t &v : q)
            v = (v >> shift) & 0xFFFFFFu;
        const uint64_t low = q[0] | uint64_t(q[1]) << 24 | uint64_t(q[2]) << 48;
        const uint32_t high = q[2] >> 16 | q[3] << 8;
        std::memcpy(p, &low, 8);
        std::memcpy(p + 8, &high, 4);
    }
    for (; i < count; ++i, pixels += 4, p += 3)
        std::memcpy(p, pixels + offset, 3);
    return p;
}

} // namespace

ZRLEEncoder::ZRLEEncoder(IBuffer *output, const PixelFormat &clientFormat)
    : Encoder(output, clientFormat), updatePages_(reservedBytes), compressedPages_(keptCompressedBytes),
      palette_(paletteLimit), rleScratch_(rleWorstCase), runNodes_(size_t(tileSize) * tileSize)
{
    updateBuffer_.resize(reservedBytes);
    compressed_.resize(reservedBytes);
}

uint8_t *ZRLEEncoder::putRunLength(uint8_t *p, uint32_t runLessOne)
{
    for (; runLessOne >= 255; runLessOne -= 255)
        *p++ = 255;
    *p++ = uint8_t(runLessOne);
    return p;
}

void ZRLEEncoder::chooseCpixel(const PixelFormat &format, int32_t &size, int32_t &offset)
{
    size = format.bytesPerPixel();
    offset = 0;
    if (format.bitsPerPixel != 32 || !format.trueColour || format.depth > 24)
        return;
    const uint32_t m = channelMask(format);
    const bool low = (m & 0xFF000000u) == 0;
    const bool high = (m & 0x000000FFu) == 0;
    if (!low && !high)
        return;
    // The low three bytes of the value come first in a little-endian pixel, last in a big-endian one.
    size = 3;
    offset = low == !format.bigEndian ? 0 : 1;
}

uint8_t *ZRLEEncoder::reserve(size_t bytes)
{
    if (updateBuffer_.size() < updateSize_ + bytes)
        updateBuffer_.resize(std::max(updateBuffer_.size() * 2, updateSize_ + bytes));
    return updateBuffer_.data() + updateSize_;
}

inline uint8_t *ZRLEEncoder::putCpixel(uint8_t *p, uint32_t value) const
{
    // Copies of a fixed size, which the compiler turns into plain stores.
    const uint32_t v = value >> (8 * cpixelOffset_);
    switch (cpixelSize_) {
    case 1: *p = uint8_t(v); break;
    case 2: std::memcpy(p, &v, 2); break;
    case 3: std::memcpy(p, &v, 3); break;
    default: std::memcpy(p, &v, 4); break;
    }
    return p + cpixelSize_;
}

// Whether the tile must go raw, found without building its RLE form. When even a pixel and one length
// byte per run reach the raw size, neither RLE form can be chosen, and with more colours than a packed
// palette holds nothing but raw is left.
template <int B>
bool ZRLEEncoder::certainlyRaw(const Rect &tile, const Image &image, size_t rawSize)
{
    const uint32_t mask = mask_;
    const int32_t w = tile.width();
    const size_t stride = size_t(rowStride_) * B;
    const uint8_t *row = image.data() + size_t(tile.top) * stride + size_t(tile.left) * B;
    // The runs needed; each pixel after the first starts at most one.
    const size_t needed = (rawSize - 1 + size_t(cpixelSize_)) / size_t(cpixelSize_ + 1);
    const size_t pixels = size_t(w) * size_t(tile.height());
    size_t runs = 1;
    uint32_t previous = loadPixel<B>(row) & mask;
    for (int32_t y = tile.top; y < tile.bottom; ++y, row += stride) {
        runs += ((loadPixel<B>(row) & mask) != previous) + changesAlongRow<B>(row, w, mask);
        previous = loadPixel<B>(row + size_t(w - 1) * B) & mask;
        if (runs + pixels - size_t(w) * size_t(y + 1 - tile.top) < needed)
            return false;
    }
    tally_.start(packedLimit);
    row = image.data() + size_t(tile.top) * stride + size_t(tile.left) * B;
    for (int32_t y = tile.top; y < tile.bottom; ++y, row += stride)
        for (int32_t x = 0; x < w; ++x)
            if (!tally_.add(loadPixel<B>(row + size_t(x) * B) & mask))
                return true;
    return false;
}

template <int B>
void ZRLEEncoder::scanTile(const Rect &tile, const Image &image, size_t rawSize)
{
    palette_.clear();
    const size_t stride = size_t(rowStride_) * B;
    const uint8_t *first = image.data() + size_t(tile.top) * stride + size_t(tile.left) * B;
    uint8_t *const start = rleScratch_.data();
    uint8_t *p = start;
    *p++ = plainRle;
    bool filling = true;
    size_t runs = 0;
    uint8_t *const nodes = runNodes_.data();
    rleViable_ = forEachRun<B>(first, stride, tile.width(), tile.height(), mask_, [&](uint32_t value, uint32_t run) {
        p = putRunLength(putCpixel(p, value), run - 1);
        if (filling && palette_.add(value, int32_t(run), nodes[runs++]) == 0)
            filling = false;
        // Once the palette overflowed, only plain RLE is left, and it cannot beat raw any more.
        return filling || size_t(p - start) < rawSize;
    });
    rleLength_ = size_t(p - start);
    runCount_ = runs;
}

template <int B>
void ZRLEEncoder::writeRaw(const Rect &tile, const Image &image)
{
    const int32_t w = tile.width();
    uint8_t *p = reserve(size_t(w) * size_t(tile.height()) * size_t(cpixelSize_) + 1);
    *p++ = 0;
    const size_t stride = size_t(rowStride_) * B;
    const uint8_t *row = image.data() + size_t(tile.top) * stride + size_t(tile.left) * B;
    for (int32_t y = tile.top; y < tile.bottom; ++y, row += stride) {
        if (cpixelSize_ == B) { // then the compressed pixel is the whole pixel
            std::memcpy(p, row, size_t(w) * B);
            p += size_t(w) * B;
            continue;
        }
        p = packThreeOfFour(row, w, cpixelOffset_, p);
    }
    commit(p);
}

template <int B>
void ZRLEEncoder::writePacked(const Rect &tile, const Image &image)
{
    const int32_t n = palette_.count();
    const int32_t bits = n == 2 ? 1 : n <= 4 ? 2 : 4;
    const int32_t w = tile.width();
    const size_t rowBytes = size_t((w * bits + 7) / 8);
    uint8_t *p = reserve(1 + size_t(n) * size_t(cpixelSize_) + rowBytes * size_t(tile.height()));
    *p++ = uint8_t(n);
    for (int32_t i = 0; i < n; ++i)
        p = putCpixel(p, palette_.colour(i));
    const size_t stride = size_t(rowStride_) * B;
    const uint8_t *row = image.data() + size_t(tile.top) * stride + size_t(tile.left) * B;
    uint32_t lastValue = palette_.colour(0);
    uint32_t lastIndex = 0;
    for (int32_t y = tile.top; y < tile.bottom; ++y, row += stride) {
        uint32_t byte = 0;
        int32_t filled = 0;
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = loadPixel<B>(row + size_t(x) * B) & mask_;
            if (v != lastValue) {
                lastValue = v;
                lastIndex = palette_.lookup(v);
            }
            byte = (byte << bits) | lastIndex;
            filled += bits;
            if (filled == 8) {
                *p++ = uint8_t(byte);
                byte = 0;
                filled = 0;
            }
        }
        if (filled > 0)
            *p++ = uint8_t(byte << (8 - filled));
    }
    commit(p);
}

// The runs are those of the plain-RLE form the scan built, in the same order and with the same
// run-length bytes, so the tile is rewritten from it: each run's CPIXEL gives way to its colour's
// index, found from the node the scan noted, and a run of one pixel drops its zero length byte.
void ZRLEEncoder::writePaletteRle(const Rect &tile)
{
    const int32_t n = palette_.count();
    const size_t pixels = size_t(tile.width()) * size_t(tile.height());
    // One index byte per pixel at most (a run of two costs an index and a length byte).
    uint8_t *p = reserve(1 + size_t(n) * size_t(cpixelSize_) + pixels + 1);
    *p++ = uint8_t(plainRle + n);
    for (int32_t i = 0; i < n; ++i)
        p = putCpixel(p, palette_.colour(i));
    const uint8_t *rle = rleScratch_.data() + 1;
    for (size_t k = 0; k < runCount_; ++k) {
        rle += cpixelSize_;
        const uint8_t index = palette_.entryOfNode(runNodes_[k]);
        if (*rle == 0) {
            *p++ = index;
            ++rle;
            continue;
        }
        *p++ = uint8_t(index | 128);
        do
            *p++ = *rle;
        while (*rle++ == 255);
    }
    commit(p);
}

template <int B>
void ZRLEEncoder::encodeTile(const Rect &tile, const Image &image)
{
    const size_t c = size_t(cpixelSize_);
    const size_t w = size_t(tile.width());
    const size_t h = size_t(tile.height());
    const size_t raw = w * h * c + 1;
    if (certainlyRaw<B>(tile, image, raw)) {
        writeRaw<B>(tile, image);
        return;
    }
    scanTile<B>(tile, image, raw);
    const int32_t n = palette_.count();
    if (n == 1) {
        uint8_t *p = reserve(1 + c);
        *p++ = 1;
        commit(putCpixel(p, palette_.colour(0)));
        return;
    }
    size_t best = raw;
    bool packed = false;
    if (n >= 2 && n <= packedLimit) {
        const size_t r = n == 2 ? (w + 7) / 8 : n <= 4 ? (w + 3) / 4 : (w + 1) / 2;
        const size_t packedSize = size_t(n) * c + h * r + 1;
        packed = packedSize < raw;
        best = packed ? packedSize : raw;
    }
    if (rleViable_ && rleLength_ < best) {
        if (n > packedLimit && rleLength_ > size_t(n) * c + 16) {
            writePaletteRle(tile);
            return;
        }
        uint8_t *p = reserve(rleLength_);
        std::memcpy(p, rleScratch_.data(), rleLength_);
        commit(p + rleLength_);
        return;
    }
    if (packed)
        writePacked<B>(tile, image);
    else
        writeRaw<B>(tile, image);
}

template <int B>
void ZRLEEncoder::encodeTiles(const Rect &rect, const Image &image)
{
    for (int32_t y = rect.top; y < rect.bottom; y += tileSize) {
        const int32_t bottom = std::min(y + tileSize, rect.bottom);
        for (int32_t x = rect.left; x < rect.right; x += tileSize)
            encodeTile<B>(Rect {y, x, bottom, std::min(x + tileSize, rect.right)}, image);
    }
}

bool ZRLEEncoder::encodeRect(const Rect &rect, const Image *image)
{
    if (!rectFits(rect, image, "zrle"))
        return false;
    if (rect.isEmpty()) {
        output_->writeU32(0);
        return true;
    }
    const Image *converted = toClientFormat(rect, image);
    updateSize_ = 0;
    rowStride_ = converted->width;
    chooseCpixel(converted->format, cpixelSize_, cpixelOffset_);
    mask_ = storedValueMask(converted->format);
    switch (converted->format.bytesPerPixel()) {
    case 1: encodeTiles<1>(rect, *converted); break;
    case 2: encodeTiles<2>(rect, *converted); break;
    case 3: encodeTiles<3>(rect, *converted); break;
    default: encodeTiles<4>(rect, *converted); break;
    }
    size_t length = 0;
    if (stream_.compress(updateBuffer_.data(), updateSize_, compressed_, length) != DeflateStream::Result::Ok) {
        logErr("zrle: the deflate stream cannot carry this rect");
        return false;
    }
    output_->writeU32(uint32_t(length));
    output_->writeRaw(compressed_.data(), int(length));
    updatePages_.afterUse(updateBuffer_.data(), updateSize_);
    compressedPages_.afterUse(compressed_.data(), length);
    return true;
}

bool ZRLEEncoder::holdsSpareScratch() const
{
    return updatePages_.holdsSpare() || compressedPages_.holdsSpare();
}

void ZRLEEncoder::giveBackSpareScratch()
{
    updatePages_.giveBack(updateBuffer_.data());
    compressedPages_.giveBack(compressed_.data());
}

} // namespace Vymora
