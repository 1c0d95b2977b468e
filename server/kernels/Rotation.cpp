#include "server/kernels/Rotation.h"

#include "server/kernels/KernelPath.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

namespace Vymora {
namespace PixelKernels {
namespace {

using namespace Simd;
using namespace kernel;

// Rotated output at least this large leaves the caches before anyone reads it, so the vector path
// writes it around them (saving the read of every target line before its write).
constexpr size_t streamedRotationBytes = size_t(16) << 20;

struct Rotation {
    const uint8_t *src;
    size_t srcStride;
    uint8_t *dst;
    size_t dstStride;
    int32_t width;
    int32_t height;
    bool clockwise;

    // A rectangle of source pixels, columns x0 .. x1 - 1 and rows y0 .. y1 - 1.
    struct Tile {
        int32_t x0, x1, y0, y1;
    };

    // Where source pixel (x, y) lands: a counter-clockwise quarter turn sends it to
    // (y, W - 1 - x), a clockwise one to (H - 1 - y, x).
    uint8_t *target(int32_t x, int32_t y) const
    {
        return clockwise ? dst + size_t(x) * dstStride + size_t(height - 1 - y) * 4
                         : dst + size_t(width - 1 - x) * dstStride + size_t(y) * 4;
    }

    void pixels(Tile tile) const
    {
        for (int32_t y = tile.y0; y < tile.y1; ++y) {
            const uint8_t *row = src + size_t(y) * srcStride;
            for (int32_t x = tile.x0; x < tile.x1; ++x)
                std::memcpy(target(x, y), row + size_t(x) * 4, 4);
        }
    }

    // Every block store lands on target(x, y0 + 3) or target(x, y0) plus whole rows and 16-byte
    // steps, so the first block tells whether all of them are 16-byte aligned.
    bool canStream() const
    {
        const size_t bytes = size_t(width) * size_t(height) * 4;
        const uintptr_t first = reinterpret_cast<uintptr_t>(target(0, clockwise ? 3 : 0));
        return bytes >= streamedRotationBytes && ((first | dstStride) & 15) == 0;
    }

    // Sizes are multiples of 4: each 4 x 4 block is transposed in registers, its rows taken
    // bottom-up for the clockwise turn so that each column comes out in target order. Blocks go
    // down a column of the tile, so each target row is written front to back. The source lines of
    // the next tile are asked for first, to arrive while this one is moved. (The asking lives here,
    // among the stores: a function that only prefetches counts as free of effects to the compiler,
    // and calls to it are dropped.)
    template <bool Stream>
    void blocks(Tile tile, Tile next) const
    {
        const size_t nextBytes = size_t(next.x1 - next.x0) * 4;
        for (int32_t y = next.y0; y < next.y1; ++y) {
            const uint8_t *row = src + size_t(y) * srcStride + size_t(next.x0) * 4;
            for (size_t k = 0; k < nextBytes; k += 64)
                prefetch(row + k);
            prefetch(row + nextBytes - 1);
        }
        const auto put = [](uint8_t *p, V128 v) { Stream ? streamStore(p, v) : store(p, v); };
        // The target row of column x, and the step from one target row to the next as x grows.
        const ptrdiff_t rowStep = clockwise ? ptrdiff_t(dstStride) : -ptrdiff_t(dstStride);
        const ptrdiff_t pixelStep = clockwise ? -16 : 16;
        for (int32_t x = tile.x0; x < tile.x1; x += 4) {
            const uint8_t *p = src + size_t(tile.y0) * srcStride + size_t(x) * 4;
            uint8_t *t = target(x, clockwise ? tile.y0 + 3 : tile.y0);
            for (int32_t y = tile.y0; y < tile.y1; y += 4, p += 4 * srcStride, t += pixelStep) {
                V128 r0 = load(p);
                V128 r1 = load(p + srcStride);
                V128 r2 = load(p + 2 * srcStride);
                V128 r3 = load(p + 3 * srcStride);
                if (clockwise) {
                    std::swap(r0, r3);
                    std::swap(r1, r2);
                }
                const V128 t0 = zipLow32(r0, r1);
                const V128 t1 = zipLow32(r2, r3);
                const V128 t2 = zipHigh32(r0, r1);
                const V128 t3 = zipHigh32(r2, r3);
                put(t, zipLow64(t0, t1));
                put(t + rowStep, zipHigh64(t0, t1));
                put(t + 2 * rowStep, zipLow64(t2, t3));
                put(t + 3 * rowStep, zipHigh64(t2, t3));
            }
        }
    }

    // Tile edges are put where rows cross cache lines, as far as the buffers' alignment allows, so
    // that no line is split between two tiles: the first tile of a strip (of the source columns)
    // ends where a target row (a source row) meets a line edge, the others are whole.
    int32_t firstTileHeight(int32_t tileHeight) const
    {
        const uintptr_t row = reinterpret_cast<uintptr_t>(clockwise ? dst : target(0, 0)) / 4;
        const int32_t lead = int32_t(clockwise ? (row + uintptr_t(height)) % 16 : (16 - row % 16) % 16) & ~3;
        return lead ? lead : tileHeight;
    }
    int32_t firstTileWidth(int32_t tileWidth) const
    {
        const int32_t lead = int32_t((16 - reinterpret_cast<uintptr_t>(src) / 4 % 16) % 16) & ~3;
        return lead ? lead : tileWidth;
    }

    // Tiles of 32 columns by 16 rows over the part whose sizes are multiples of 4, walked down each
    // strip of columns so that the strip's target rows fill front to back. Then the leftover
    // columns and rows one pixel at a time.
    // (Short tiles matter where the source stride is a multiple of a large power of two, as
    // 3840 x 4 is: its rows share few cache sets, and a tile plus the one being fetched must fit.)
    void run(Path path) const
    {
        constexpr int32_t tileWidth = 32;
        constexpr int32_t tileHeight = 16;
        const int32_t w4 = width & ~3;
        const int32_t h4 = height & ~3;
        const int32_t firstHeight = std::min(firstTileHeight(tileHeight), h4);
        const bool stream = path == Path::Vector && canStream();
        for (int32_t tx = 0, x1 = std::min(firstTileWidth(tileWidth), w4); tx < w4;
             tx = x1, x1 = std::min(x1 + tileWidth, w4)) {
            for (int32_t ty = 0, y1 = firstHeight; ty < h4; ty = y1, y1 = std::min(y1 + tileHeight, h4)) {
                const Tile tile{tx, x1, ty, y1};
                if (path == Path::Scalar) {
                    pixels(tile);
                    continue;
                }
                // Next: further down the strip, else the top of the next strip, else nothing.
                const Tile next = y1 < h4 ? Tile{tx, x1, y1, std::min(y1 + tileHeight, h4)}
                    : x1 < w4             ? Tile{x1, std::min(x1 + tileWidth, w4), 0, firstHeight}
                                          : Tile{0, 0, 0, 0};
                if (stream)
                    blocks<true>(tile, next);
                else
                    blocks<false>(tile, next);
            }
        }
        if (stream)
            fenceStreams();
        pixels({w4, width, 0, height});
        pixels({0, w4, h4, height});
    }
};

void halfTurn(Path path, const uint8_t *src, int32_t width, int32_t height, size_t srcStride, uint8_t *dst,
              size_t dstStride)
{
    for (int32_t r = 0; r < height; ++r, dst += dstStride) {
        const uint8_t *row = src + size_t(height - 1 - r) * srcStride;
        int32_t x = 0;
        if (path == Path::Vector) {
            for (; x + 4 <= width; x += 4)
                store(dst + size_t(x) * 4, reverse32(load(row + size_t(width - 4 - x) * 4)));
        }
        for (; x < width; ++x)
            std::memcpy(dst + size_t(x) * 4, row + size_t(width - 1 - x) * 4, 4);
    }
}

void plainCopy(const uint8_t *src, int32_t width, int32_t height, size_t srcStride, uint8_t *dst, size_t dstStride)
{
    const size_t rowBytes = size_t(width) * 4;
    if (srcStride == rowBytes && dstStride == rowBytes) {
        std::memcpy(dst, src, rowBytes * size_t(height));
        return;
    }
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(dst + size_t(y) * dstStride, src + size_t(y) * srcStride, rowBytes);
}

void rotateWith(Path path, const uint8_t *src, int32_t width, int32_t height, size_t srcStride, int rotation,
                uint8_t *dst, size_t dstStride)
{
    if (!src || !dst || width <= 0 || height <= 0)
        return;
    switch (rotation) {
    case 1:
    case 3: Rotation{src, srcStride, dst, dstStride, width, height, rotation == 3}.run(path); return;
    case 2: halfTurn(path, src, width, height, srcStride, dst, dstStride); return;
    default: plainCopy(src, width, height, srcStride, dst, dstStride);
    }
}

} // namespace

void rotateCopy32(const uint8_t *src, int32_t width, int32_t height, uint64_t srcStride, int rotation, uint8_t *dst,
                  uint64_t dstStride)
{
    rotateWith(fastest, src, width, height, srcStride, rotation, dst, dstStride);
}

namespace scalar {

void rotateCopy32(const uint8_t *src, int32_t width, int32_t height, uint64_t srcStride, int rotation, uint8_t *dst,
                  uint64_t dstStride)
{
    rotateWith(Path::Scalar, src, width, height, srcStride, rotation, dst, dstStride);
}

} // namespace scalar

} // namespace PixelKernels
} // namespace Vymora
