/*
 * Checks the ColorSIMD kernels in two ways: against their scalar counterparts on generated data,
 * and against results worked out by hand. The comparison tests alone would miss a mistake both
 * versions share, which is what the fixed values are for. Run lengths and offsets are varied so
 * that vector steps, leftovers and unaligned starts are all reached. The random generators have
 * fixed seeds, so a failing case comes back on the next run.
 */
#include "server/base/ColorSIMD.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace Vymora;
namespace CS = Vymora::ColorSIMD;

namespace {

// Run lengths around every vector step boundary, plus a few long ones; each run starts at an odd offset
// so no load is aligned.
const uint64_t kLengths[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 79, 127, 128, 129, 1000, 1583, 4099};
// In bytes, added to the start of a buffer: 1 and 3 put a run off every even boundary, 0 leaves it
// where the vector's storage begins.
const uint64_t kOffsets[] = {0, 1, 3};

// Takes one draw per byte from the caller's generator, so adding or reordering calls changes all
// data that follows.
std::vector<uint8_t> randomBytes(std::mt19937 &rng, size_t n)
{
    std::vector<uint8_t> v(n);
    for (auto &b : v)
        b = uint8_t(rng());
    return v;
}

} // namespace

TEST(ColorSimdTest, VectorAndScalarPixelKernelsGiveTheSameBytes)
{
    std::mt19937 rng(7);
    for (uint64_t offset : kOffsets) {
        for (uint64_t n : kLengths) {
            SCOPED_TRACE(testing::Message() << "pixels " << n << " offset " << offset);
            auto src = randomBytes(rng, 4 * n + offset);
            // Sparse alphas so the alpha kernels see both outcomes within a run.
            for (uint64_t i = 0; i < n; ++i)
                src[offset + 4 * i + 3] = rng() % 4 == 0 ? uint8_t(rng()) : 0;
            const uint8_t *s = src.data() + offset;

            for (CS::PixelOrder order : {CS::PixelOrder::Bgrx, CS::PixelOrder::Rgbx}) {
                // The extra byte is a guard: both buffers are compared whole, so a write past n by
                // one version shows up. It also keeps the buffers non-empty when n is 0.
                std::vector<uint8_t> g1(n + 1, 0xAA), g2(n + 1, 0xAA);
                EXPECT_EQ(CS::grayBt601(s, g1.data(), n, order), n);
                EXPECT_EQ(CS::scalar::grayBt601(s, g2.data(), n, order), n);
                EXPECT_EQ(g1, g2);
            }

            for (uint8_t threshold : {0, 96, 255}) {
                // One byte more than the mask can need: 9 pixels use 2 of the 3 bytes, and index
                // (9 + 7) / 8 = 2 must still hold 0xAA.
                std::vector<uint8_t> m1(n / 8 + 2, 0xAA), m2(n / 8 + 2, 0xAA);
                CS::alphaToMask(s, n, threshold, m1.data());
                CS::scalar::alphaToMask(s, n, threshold, m2.data());
                EXPECT_EQ(m1, m2);
                EXPECT_EQ(m1[(n + 7) / 8], 0xAA) << "wrote past ceil(count / 8) bytes";
            }

            EXPECT_EQ(CS::hasAlpha(s, n), CS::scalar::hasAlpha(s, n));

            auto dst = randomBytes(rng, 4 * n + offset);
            // Both versions need the same starting target, as they blend in place. The bytes
            // before offset are compared as well and must stay untouched.
            auto d1 = dst, d2 = dst;
            CS::alphaOver(s, d1.data() + offset, n);
            CS::scalar::alphaOver(s, d2.data() + offset, n);
            EXPECT_EQ(d1, d2);
        }
    }
}

TEST(ColorSimdTest, AlphaOverMatchesScalarForEveryTargetAndAlpha)
{
    // Every (target byte, alpha) pair once, with premultiplied and out-of-range source bytes.
    std::vector<uint8_t> src(4 * 65536), d1(4 * 65536);
    for (uint32_t i = 0; i < 65536; ++i) {
        // The low byte of i is the target and the next one the alpha, so 256 * 256 values cover
        // each pair once. For i = 0x80FF the target is 255, the alpha 128, and the source bytes
        // are 128, 64, 0, 128.
        const uint8_t d = uint8_t(i), a = uint8_t(i >> 8);
        src[4 * i + 0] = a;
        src[4 * i + 1] = uint8_t(a / 2);
        // Exceeds the alpha for many pairs, which premultiplied colour never does; with target 0
        // and alpha 0 it is 255.
        src[4 * i + 2] = uint8_t(255 - d);
        src[4 * i + 3] = a;
        for (int c = 0; c < 4; ++c)
            d1[4 * i + c] = d;
    }
    auto d2 = d1;
    CS::alphaOver(src.data(), d1.data(), 65536);
    CS::scalar::alphaOver(src.data(), d2.data(), 65536);
    EXPECT_EQ(d1, d2);
}

TEST(ColorSimdTest, WorkedValues)
{
    // White, then a pixel that is red in BGRX order, then one that is red in RGBX order. Red alone
    // gives 0.299 * 255 = 76.2, hence 76.
    const uint8_t px[] = {255, 255, 255, 0, 0, 0, 255, 0, 255, 0, 0, 0};
    uint8_t gray[3];
    CS::grayBt601(px, gray, 3);
    EXPECT_EQ(gray[0], 255);
    EXPECT_EQ(gray[1], 76); // BGRX pure red
    CS::grayBt601(px, gray, 3, CS::PixelOrder::Rgbx);
    EXPECT_EQ(gray[2], 76); // RGBX pure red

    const uint8_t alphas[] = {0, 200, 97, 96, 255, 0, 0, 0, 255, 1};
    std::vector<uint8_t> bgra(4 * 10, 0x55);
    for (int i = 0; i < 10; ++i)
        bgra[4 * i + 3] = alphas[i];
    uint8_t mask[2] = {0xFF, 0xFF};
    CS::alphaToMask(bgra.data(), 10, 96, mask);
    // The first pixel is the highest bit, and an alpha must be above the threshold, not equal to
    // it: 200, 97 and 255 set bits 6, 5 and 3, while 96 leaves bit 4 clear.
    EXPECT_EQ(mask[0], 0x68);
    // Only two pixels are left for this byte: 255 sets the top bit, 1 does not, and the six unused
    // bits must be cleared from the initial 0xFF.
    EXPECT_EQ(mask[1], 0x80);

    EXPECT_FALSE(CS::hasAlpha(bgra.data(), 0));
    // Pixels 5 to 7 have alpha 0 but colour bytes of 0x55, so this fails if colour is mistaken for
    // alpha.
    EXPECT_FALSE(CS::hasAlpha(bgra.data() + 20, 3));
    EXPECT_TRUE(CS::hasAlpha(bgra.data(), 10));
}

TEST(ColorSimdTest, AlphaOverWorkedValues)
{
    struct Case {
        uint8_t src[4];
        uint8_t dst[4];
        uint8_t want[4];
    };
    // A result is source + target * (255 - alpha) / 255, with the target's own alpha kept. In the
    // first case 255 * 127 / 255 = 127, so 10 becomes 137. In the last, 250 + 255 has to stop at
    // 255; wrapping would give 249.
    const Case cases[] = {
        {{10, 20, 30, 128}, {255, 255, 255, 7}, {137, 147, 157, 7}},
        {{1, 2, 3, 255}, {200, 100, 50, 9}, {1, 2, 3, 9}},     // opaque source
        {{0, 0, 0, 0}, {200, 100, 50, 9}, {200, 100, 50, 9}},  // transparent source
        {{250, 250, 250, 0}, {255, 255, 255, 0}, {255, 255, 255, 0}}, // saturates, never wraps
    };
    for (const Case &c : cases) {
        // Twenty copies, so the vector steps and the scalar rest both see the case.
        std::vector<uint8_t> src, dst;
        for (int i = 0; i < 20; ++i) {
            src.insert(src.end(), c.src, c.src + 4);
            dst.insert(dst.end(), c.dst, c.dst + 4);
        }
        CS::alphaOver(src.data(), dst.data(), 20);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(std::vector<uint8_t>(dst.begin() + 4 * i, dst.begin() + 4 * i + 4),
                      std::vector<uint8_t>(c.want, c.want + 4))
                << "pixel " << i;
    }
}

TEST(ColorSimdTest, ComparisonsFindTheOneDifferingByteAnywhere)
{
    std::mt19937 rng(11);
    for (uint64_t offset : kOffsets) {
        for (uint64_t n : kLengths) {
            auto a = randomBytes(rng, n + offset);
            auto b = a;
            const uint8_t *pa = a.data() + offset, *pb = b.data() + offset;
            EXPECT_TRUE(CS::buffersEqual(pa, pb, n));
            EXPECT_TRUE(CS::buffersEqualWithin(pa, pb, n, 0));
            // Tries every byte of runs shorter than 13 and about 13 places in longer ones: for
            // 1000 the step is 77, from 0 to 924.
            for (uint64_t at = 0; at < n; at += 1 + n / 13) {
                SCOPED_TRACE(testing::Message() << "length " << n << " offset " << offset << " at " << at);
                uint8_t &byte = b[offset + at];
                const uint8_t old = byte;
                // Flipping the lowest bit changes the value by exactly 1, the smallest difference
                // there is.
                byte = uint8_t(old ^ 1);
                EXPECT_FALSE(CS::buffersEqual(pa, pb, n));
                EXPECT_FALSE(CS::scalar::buffersEqual(pa, pb, n));
                EXPECT_TRUE(CS::buffersEqualWithin(pa, pb, n, 1));
                // Moves by 3 towards the middle, so the byte cannot wrap: 127 becomes 130 and 128
                // becomes 125.
                byte = uint8_t(old < 128 ? old + 3 : old - 3);
                EXPECT_EQ(CS::buffersEqualWithin(pa, pb, n, 2), CS::scalar::buffersEqualWithin(pa, pb, n, 2));
                EXPECT_FALSE(CS::buffersEqualWithin(pa, pb, n, 2));
                EXPECT_TRUE(CS::buffersEqualWithin(pa, pb, n, 3));
                // Without this the next round would have two differing bytes and no longer show
                // that a single one is found.
                byte = old;
            }
        }
    }
}

TEST(ColorSimdTest, ToleranceBoundary)
{
    // 10 against 12 passes a tolerance of 2, 10 against 13 does not, in either direction.
    std::vector<uint8_t> a(100, 10), b(100, 10);
    b[70] = 12;
    EXPECT_TRUE(CS::buffersEqualWithin(a.data(), b.data(), 100, 2));
    EXPECT_TRUE(CS::buffersEqualWithin(b.data(), a.data(), 100, 2));
    b[70] = 13;
    EXPECT_FALSE(CS::buffersEqualWithin(a.data(), b.data(), 100, 2));
    EXPECT_FALSE(CS::buffersEqualWithin(b.data(), a.data(), 100, 2));
    // The widest difference, 255. Arithmetic on signed bytes would see -1 against 0 and let it
    // pass.
    a[70] = 255;
    b[70] = 0;
    EXPECT_FALSE(CS::buffersEqualWithin(a.data(), b.data(), 100, 254));
    EXPECT_TRUE(CS::buffersEqualWithin(a.data(), b.data(), 100, 255));
}

TEST(ColorSimdTest, MarkChangedBlocks)
{
    // 100 bytes in blocks of 16: seven blocks, the last one 4 bytes long.
    std::vector<uint8_t> cur(100, 5), prev(100, 5);
    // Index 97 falls in block 97 / 16 = 6 and differs by 1; index 20 falls in block 1 and differs
    // by 4. A tolerance of 1 therefore drops only block 6.
    cur[97] = 6;  // short last block
    cur[20] = 9;  // block 1
    struct Case {
        const char *name;
        uint64_t flagCount;
        uint8_t tolerance;
        std::vector<uint8_t> before;
        std::vector<uint8_t> want;
    };
    // Eight flags for seven blocks: the last has no block and must keep its value, 0 or 1. With
    // flagCount 3, block 6 differs but stays unmarked.
    const std::vector<Case> cases = {
        {"exact", 8, 0, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 1, 0}},
        {"within tolerance 1", 8, 1, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0}},
        {"set flags are kept", 8, 0, {1, 0, 0, 1, 0, 0, 0, 1}, {1, 1, 0, 1, 0, 0, 1, 1}},
        {"only flagCount blocks", 3, 0, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        for (bool vector : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (vector ? " vector" : " scalar"));
            auto flags = c.before;
            auto mark = vector ? CS::markChangedBlocks : CS::scalar::markChangedBlocks;
            mark(cur.data(), prev.data(), 100, 16, flags.data(), c.flagCount, c.tolerance);
            EXPECT_EQ(flags, c.want);
        }
    }

    // Equal runs, a zero block size, no flags or one buffer for both: the flags stay as they were.
    std::vector<uint8_t> flags = {1, 0, 1, 0, 0, 0, 0};
    // One comparison at the end covers all four calls, so a failure does not tell which of them
    // changed a flag.
    const auto before = flags;
    CS::markChangedBlocks(prev.data(), prev.data() + 0, 100, 16, flags.data(), 7, 0);
    CS::markChangedBlocks(cur.data(), prev.data(), 100, 0, flags.data(), 7, 0);
    CS::markChangedBlocks(cur.data(), prev.data(), 100, 16, flags.data(), 0, 0);
    // Equal content at a different address, so the bytes really have to be compared, unlike in the
    // first call.
    auto same = prev;
    CS::markChangedBlocks(same.data(), prev.data(), 100, 16, flags.data(), 7, 0);
    EXPECT_EQ(flags, before);
}
