// The named-tile cache: content keys against a plain byte-by-byte reading of the key's definition,
// hits and misses, id order, least-recently-used eviction and the bound on held pixel bytes.
#include "server/core/session/NamedTileCache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace Vymora;

namespace {

// An image of the given size and bytes per pixel filled with reproducible noise.
Image noise(int32_t width, int32_t height, int bytesPerPixel, uint32_t seed)
{
    PixelFormat format = nativePixelFormat();
    format.bitsPerPixel = uint8_t(bytesPerPixel * 8);
    Image image;
    image.allocate(width, height, format);
    std::mt19937 random(seed);
    for (uint8_t &byte : image.pixels)
        byte = uint8_t(random());
    return image;
}

// The key as defined, one byte at a time: whole 32-byte blocks of a row feed lane k with their k-th
// little-endian 64-bit word, the bytes after the last whole block feed lane (row offset mod 4).
uint64_t referenceKey(const Image &image, const Rect &r, int32_t quality)
{
    const uint64_t seed = 1469598103934665603ULL;
    const uint64_t prime = 0x100000001b3ULL;
    const uint64_t w = uint64_t(int64_t(r.width())), h = uint64_t(int64_t(r.height()));
    const uint64_t q = uint64_t(int64_t(quality));
    uint64_t lane[4] = {seed, w ^ seed, h ^ seed, q ^ seed};
    const size_t bpp = size_t(image.format.bytesPerPixel());
    const size_t length = size_t(r.width()) * bpp;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const uint8_t *row = image.pixels.data() + size_t(y) * size_t(image.width) * bpp + size_t(r.left) * bpp;
        const size_t blocks = length / 32;
        for (size_t b = 0; b < blocks; ++b) {
            for (int k = 0; k < 4; ++k) {
                uint64_t word = 0;
                for (int i = 7; i >= 0; --i)
                    word = word << 8 | row[b * 32 + size_t(k) * 8 + size_t(i)];
                lane[k] = (lane[k] ^ word) * prime;
            }
        }
        for (size_t o = blocks * 32; o < length; ++o)
            lane[o % 4] = (lane[o % 4] ^ row[o]) * prime;
    }
    const uint64_t p2 = 0x366000002e329ULL, p3 = 0x8a97b0004e7feabULL;
    const uint64_t x = (lane[3] * p3) ^ (lane[2] * p2) ^ (lane[1] * prime) ^ lane[0] ^ w;
    return ((((x * prime) ^ h) * prime) ^ q) * prime;
}

using Result = NamedTileCache::Result;

void expectResult(const Result &got, uint64_t id, bool hit)
{
    EXPECT_EQ(got.id, id);
    EXPECT_EQ(got.hit, hit);
}

} // namespace

TEST(NamedTileCacheTest, KeyFollowsTheDefinitionForEveryRowShape)
{
    struct Case {
        int bytesPerPixel;
        Rect rect;
        int32_t quality;
    };
    // Rows of 4 bytes (tail only), exactly one block, a block and a tail, several blocks and a long
    // tail, a whole 256-pixel tile row; a 16-bit frame; a negative quality (sign-extended).
    const Case cases[] = {
        {4, Rect::fromXywh(3, 5, 1, 1), 75},   {4, Rect::fromXywh(7, 2, 1, 9), 75},
        {4, Rect::fromXywh(0, 0, 8, 3), 100},  {4, Rect::fromXywh(1, 1, 9, 4), 1},
        {4, Rect::fromXywh(5, 0, 29, 7), 57},  {4, Rect::fromXywh(0, 10, 256, 2), 75},
        {2, Rect::fromXywh(3, 3, 1, 5), 75},   {2, Rect::fromXywh(2, 4, 37, 3), 75},
        {4, Rect::fromXywh(9, 9, 16, 16), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.width() << "x" << c.rect.height() << " at " << c.rect.left << ","
                                        << c.rect.top << ", " << c.bytesPerPixel << " bytes per pixel, quality "
                                        << c.quality);
        const Image image = noise(300, 40, c.bytesPerPixel, 7);
        EXPECT_EQ(NamedTileCache::contentKey(image, c.rect, c.quality), referenceKey(image, c.rect, c.quality));
    }
}

TEST(NamedTileCacheTest, OnePixelWideTileFeedsItsFourBytesToTheFourLanes)
{
    Image image = noise(4, 1, 4, 1);
    image.pixels = {0x11, 0x22, 0x33, 0x44};
    const uint64_t s = 0x14650fb0739d0383ULL, p = 0x100000001b3ULL;
    const uint64_t l0 = (s ^ 0x11) * p, l1 = ((1 ^ s) ^ 0x22) * p, l2 = ((1 ^ s) ^ 0x33) * p;
    const uint64_t l3 = ((75 ^ s) ^ 0x44) * p;
    const uint64_t x = (l3 * p * p * p) ^ (l2 * p * p) ^ (l1 * p) ^ l0 ^ 1;
    EXPECT_EQ(NamedTileCache::contentKey(image, Rect::fromXywh(0, 0, 1, 1), 75), ((((x * p) ^ 1) * p) ^ 75) * p);
}

TEST(NamedTileCacheTest, SamePixelsAndQualityAreNamedWhereverTheyAre)
{
    Image image = noise(64, 32, 4, 3);
    // The left and the right half hold the same 32 x 32 picture.
    for (int32_t y = 0; y < 32; ++y)
        std::copy_n(image.pixels.data() + size_t(y) * 256, 128, image.pixels.data() + size_t(y) * 256 + 128);
    const Rect left = Rect::fromXywh(0, 0, 32, 32), right = Rect::fromXywh(32, 0, 32, 32);
    NamedTileCache cache;
    expectResult(cache.lookup(image, left, 75), 1, false);
    expectResult(cache.lookup(image, left, 75), 1, true);
    expectResult(cache.lookup(image, right, 75), 1, true);
    expectResult(cache.lookup(image, left, 80), 2, false);
    expectResult(cache.lookup(image, right, 80), 2, true);
    // The same place with one byte changed is another tile.
    image.pixels[size_t(31) * 256 + 127] ^= 1;
    expectResult(cache.lookup(image, left, 75), 3, false);
    expectResult(cache.lookup(image, right, 75), 1, true);
    // A rect of another shape over the same bytes is another tile too.
    expectResult(cache.lookup(image, Rect::fromXywh(32, 0, 16, 32), 75), 4, false);
    EXPECT_EQ(cache.size(), 4u);
    // Forgotten tiles come back under new ids.
    cache.forgetTiles();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.heldBytes(), 0u);
    expectResult(cache.lookup(image, right, 75), 5, false);
    expectResult(cache.lookup(image, right, 75), 5, true);
}

TEST(NamedTileCacheTest, EmptyOrOutsideRectsChangeNothing)
{
    const Image image = noise(16, 16, 4, 5);
    NamedTileCache cache;
    for (const Rect &r : {Rect::fromXywh(2, 2, 0, 4), Rect::fromXywh(2, 2, 4, 0), Rect::fromXywh(-1, 0, 4, 4),
                          Rect::fromXywh(14, 0, 4, 4), Rect::fromXywh(0, 13, 4, 4)})
        expectResult(cache.lookup(image, r, 75), 0, false);
    expectResult(cache.lookup(Image(), Rect::fromXywh(0, 0, 1, 1), 75), 0, false);
    EXPECT_EQ(cache.size(), 0u);
    expectResult(cache.lookup(image, Rect::fromXywh(0, 0, 4, 4), 75), 1, false);
}

TEST(NamedTileCacheTest, LeastRecentlyUsedTileIsEvictedAndComesBackUnderANewId)
{
    // 16 x 10 distinct 16 x 16 tiles.
    const Image image = noise(256, 160, 4, 11);
    const auto tile = [](int n) { return Rect::fromXywh(n % 16 * 16, n / 16 * 16, 16, 16); };
    NamedTileCache cache;
    for (int n = 0; n < 128; ++n)
        expectResult(cache.lookup(image, tile(n), 75), uint64_t(n + 1), false);
    EXPECT_EQ(cache.size(), 128u);
    // A hit refreshes tile 0, so the 129th tile evicts tile 1.
    expectResult(cache.lookup(image, tile(0), 75), 1, true);
    expectResult(cache.lookup(image, tile(128), 75), 129, false);
    EXPECT_EQ(cache.size(), 128u);
    expectResult(cache.lookup(image, tile(1), 75), 130, false);
    expectResult(cache.lookup(image, tile(1), 75), 130, true);
    expectResult(cache.lookup(image, tile(0), 75), 1, true);
    // Tile 2 went for tile 1's return; ids keep growing and are never given again.
    expectResult(cache.lookup(image, tile(2), 75), 131, false);
    for (int n = 4; n < 128; ++n)
        expectResult(cache.lookup(image, tile(n), 75), uint64_t(n + 1), true);
    EXPECT_EQ(cache.size(), 128u);
}

TEST(NamedTileCacheTest, HeldPixelsStayBoundedByEvictingTheOldestFirst)
{
    // 1024 x 1024 32-bit tiles hold 4 MiB each: the bound keeps the eight most recently used.
    const Image image = noise(1024, 1024, 4, 13);
    const Rect whole = Rect::fromXywh(0, 0, 1024, 1024);
    NamedTileCache cache;
    for (int32_t q = 1; q <= 9; ++q)
        expectResult(cache.lookup(image, whole, q), uint64_t(q), false);
    EXPECT_EQ(cache.size(), 8u);
    EXPECT_LE(cache.heldBytes(), NamedTileCache::kHeldBytesLimit);
    expectResult(cache.lookup(image, whole, 9), 9, true);
    expectResult(cache.lookup(image, whole, 2), 2, true);
    expectResult(cache.lookup(image, whole, 1), 10, false);

    // A tile larger than the bound alone is still held: it is the newest.
    const Image large = noise(2900, 2900, 4, 17);
    expectResult(cache.lookup(large, Rect::fromXywh(0, 0, 2900, 2900), 75), 11, false);
    EXPECT_EQ(cache.size(), 1u);
    expectResult(cache.lookup(large, Rect::fromXywh(0, 0, 2900, 2900), 75), 11, true);
    expectResult(cache.lookup(image, whole, 1), 12, false);
    EXPECT_EQ(cache.size(), 1u);
}
