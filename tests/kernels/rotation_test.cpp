#include "server/kernels/Rotation.h"
#include "tests/kernels/support/PaddedPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

using namespace Vymora::PixelKernels;
using namespace kerneltest;

namespace {

PaddedPicture referenceRotation(const PaddedPicture &src, int rotation)
{
    const bool quarter = rotation == 1 || rotation == 3;
    const int32_t w = src.width, h = src.height;
    PaddedPicture out(quarter ? h : w, quarter ? w : h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t *t = rotation == 1 ? out.pixel(y, w - 1 - x)
                : rotation == 2        ? out.pixel(w - 1 - x, h - 1 - y)
                : rotation == 3        ? out.pixel(h - 1 - y, x)
                                       : out.pixel(x, y);
            std::memcpy(t, src.pixel(x, y), 4);
        }
    }
    return out;
}

} // namespace

TEST(RotateCopy, QuarterTurnsOfFiveByThree)
{
    PaddedPicture src(5, 3);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
            std::memset(src.pixel(x, y), 10 * y + x, 4);
    PaddedPicture ccw(3, 5), cw(3, 5);
    rotateCopy32(src.data(), 5, 3, src.stride, 1, ccw.data(), ccw.stride);
    rotateCopy32(src.data(), 5, 3, src.stride, 3, cw.data(), cw.stride);
    EXPECT_EQ(4, ccw.pixel(0, 0)[0]);  // source top-right
    EXPECT_EQ(20, cw.pixel(0, 0)[0]);  // source bottom-left
    EXPECT_EQ(20, ccw.pixel(2, 4)[0]); // source bottom-left ends bottom-right
    EXPECT_EQ(4, cw.pixel(2, 4)[0]);
}

TEST(RotateCopy, MatchesReferenceOnRandomImages)
{
    const Size sizes[] = {{1, 1}, {1, 7}, {6, 1}, {4, 4}, {5, 3}, {32, 32}, {33, 65}, {100, 37}, {67, 131}};
    std::mt19937 rng(6);
    for (const Size s : sizes) {
        for (int rotation : {0, 1, 2, 3, 7}) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " rotation " << rotation);
            for (size_t pad : {0, 8}) {
                PaddedPicture src(s.w, s.h, pad);
                src.randomize(rng);
                const PaddedPicture expected = referenceRotation(src, rotation == 7 ? 0 : rotation);
                PaddedPicture vec(expected.width, expected.height, pad), scalar = vec;
                rotateCopy32(src.data(), s.w, s.h, src.stride, rotation, vec.data(), vec.stride);
                scalar::rotateCopy32(src.data(), s.w, s.h, src.stride, rotation, scalar.data(), scalar.stride);
                // The reference writes with 12 bytes of padding: compare pixel by pixel.
                for (int32_t y = 0; y < expected.height; ++y) {
                    ASSERT_EQ(0, std::memcmp(vec.pixel(0, y), expected.pixel(0, y), size_t(expected.width) * 4));
                    ASSERT_EQ(0, std::memcmp(scalar.pixel(0, y), expected.pixel(0, y), size_t(expected.width) * 4));
                }
                EXPECT_TRUE(vec.paddingIntact());
            }
        }
    }
}

// Tiles are laid out from the buffers' addresses, so every position of source and target within a
// cache line must give the same bytes.
TEST(RotateCopy, AnyBufferPlacementMatchesReference)
{
    constexpr int32_t w = 70, h = 45;
    std::mt19937 rng(9);
    PaddedPicture src(w, h, 0);
    src.randomize(rng);
    for (int rotation : {1, 3}) {
        const PaddedPicture expected = referenceRotation(src, rotation);
        const size_t rowBytes = size_t(expected.width) * 4;
        for (size_t srcOffset = 0; srcOffset < 64; srcOffset += 4) {
            for (size_t dstOffset = 0; dstOffset < 64; dstOffset += 4) {
                SCOPED_TRACE(testing::Message()
                             << "rotation " << rotation << " offsets " << srcOffset << ", " << dstOffset);
                std::vector<uint8_t> in(src.bytes.size() + 64);
                std::memcpy(in.data() + srcOffset, src.data(), src.bytes.size());
                std::vector<uint8_t> out(rowBytes * size_t(expected.height) + 64, sentinel);
                rotateCopy32(in.data() + srcOffset, w, h, src.stride, rotation, out.data() + dstOffset, rowBytes);
                for (int32_t y = 0; y < expected.height; ++y)
                    ASSERT_EQ(
                        0, std::memcmp(out.data() + dstOffset + size_t(y) * rowBytes, expected.pixel(0, y), rowBytes));
            }
        }
    }
}

// Quarter turns of frames past 16 MiB take the path that writes around the caches when the target
// is 16-byte aligned, and the ordinary stores when it is not (a 2051-row target with 12 bytes of
// row padding); leftover columns and rows are in every case.
TEST(RotateCopy, LargeFramesMatchReference)
{
    struct Case {
        Size size;
        size_t pad;
    };
    const Case cases[] = {{{2050, 2052}, 0}, {{2050, 2051}, 4}, {{2050, 2051}, 12}};
    std::mt19937 rng(8);
    for (const Case &c : cases) {
        PaddedPicture src(c.size.w, c.size.h, 0);
        src.randomize(rng);
        for (int rotation : {1, 3}) {
            SCOPED_TRACE(testing::Message()
                         << c.size.w << "x" << c.size.h << " pad " << c.pad << " rotation " << rotation);
            const PaddedPicture expected = referenceRotation(src, rotation);
            PaddedPicture vec(expected.width, expected.height, c.pad), scalar = vec;
            rotateCopy32(src.data(), c.size.w, c.size.h, src.stride, rotation, vec.data(), vec.stride);
            scalar::rotateCopy32(src.data(), c.size.w, c.size.h, src.stride, rotation, scalar.data(), scalar.stride);
            EXPECT_TRUE(vec == scalar);
            EXPECT_TRUE(vec.paddingIntact());
            for (int32_t y = 0; y < expected.height; ++y)
                ASSERT_EQ(0, std::memcmp(vec.pixel(0, y), expected.pixel(0, y), size_t(expected.width) * 4));
        }
    }
}

TEST(RotateCopy, NullPointersAndEmptySizesDoNothing)
{
    PaddedPicture src(8, 8), out(8, 8);
    const PaddedPicture untouched = out;
    uint8_t *o = out.data();
    const uint8_t *s = src.data();
    const size_t st = src.stride;
    for (int32_t bad : {0, -1}) {
        rotateCopy32(s, bad, 8, st, 1, o, st);
        rotateCopy32(s, 8, bad, st, 2, o, st);
    }
    for (int rotation = 0; rotation < 4; ++rotation) {
        rotateCopy32(nullptr, 8, 8, st, rotation, o, st);
        rotateCopy32(s, 8, 8, st, rotation, nullptr, st);
    }
    EXPECT_TRUE(out == untouched);
}
