/*
 * Checks how a captured desktop is fitted to a target picture, first as a plan and then as pixels.
 * CaptureFit::fit() is compared with worked rectangles and CaptureFit::coverage() with its weight
 * rules. The letterbox tests then feed that same plan and those tables to the scalar kernels and
 * demand identical bytes from scaleOnCpu(). A wrong plan would therefore go unseen there, and the
 * CaptureFitTest cases have to catch it.
 */
#include "server/base/PixelFormat.h"
#include "server/kernels/Scaling.h"
#include "server/platform/windows/CaptureFit.h"
#include "server/platform/windows/CpuScaler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

using namespace Vymora;

namespace {

// The placement part of a FitPlan, in the order of the braced lists below; shapeOf() must fill the
// fields in this same order.
struct FitShape {
    int32_t originX, originY, spanWidth, spanHeight, contentX, contentY, contentWidth, contentHeight;
    bool bilinear;
};

FitShape shapeOf(const FitPlan &plan)
{
    return {plan.srcOriginX,  plan.srcOriginY, plan.srcSpanWidth,  plan.srcSpanHeight, plan.contentX,
            plan.contentY,    plan.contentWidth, plan.contentHeight, plan.bilinear};
}

std::vector<uint8_t> fitPattern(int32_t width, int32_t height)
{
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    // The first term repeats every 256 bytes, and a row of 1920 pixels is 7680 bytes, a multiple
    // of that. The second term adds 11 per 128 bytes, so neighbouring rows still differ at that
    // width and reading the wrong one is caught.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 37 + (i >> 7) * 11);
    return pixels;
}

Image targetOf(int32_t width, int32_t height)
{
    Image out;
    out.allocate(width, height, nativePixelFormat());
    // Nonzero filler, so a band the scaler did not clear fails expectBlackBands().
    std::memset(out.pixels.data(), 0xAB, out.pixels.size());
    return out;
}

const uint8_t *pixelOf(const Image &image, int32_t x, int32_t y)
{
    return image.row(y) + size_t(x) * 4;
}

// Every pixel of out outside the content rectangle must be 0 in all four bytes.
void expectBlackBands(const Image &out, const FitPlan &plan)
{
    for (int32_t y = 0; y < out.height; ++y) {
        for (int32_t x = 0; x < out.width; ++x) {
            const bool inside = x >= plan.contentX && x < plan.contentX + plan.contentWidth && y >= plan.contentY &&
                                y < plan.contentY + plan.contentHeight;
            if (inside)
                continue;
            const uint8_t *p = pixelOf(out, x, y);
            // A failed ASSERT leaves this helper at the first bad pixel, but the calling test goes
            // on.
            ASSERT_EQ(p[0] | p[1] | p[2] | p[3], 0) << x << "," << y;
        }
    }
}

void expectContent(const Image &out, const FitPlan &plan, const std::vector<uint8_t> &expected)
{
    // expected is packed without row gaps at the content width, while out is addressed through its
    // own row().
    for (int32_t y = 0; y < plan.contentHeight; ++y)
        ASSERT_EQ(std::memcmp(pixelOf(out, plan.contentX, plan.contentY + y),
                              expected.data() + size_t(y) * size_t(plan.contentWidth) * 4,
                              size_t(plan.contentWidth) * 4),
                  0)
            << "row " << y;
}

} // namespace

TEST(CaptureFitTest, ChoosesKeepDoubleCropOrLetterbox)
{
    // A source 16 or 32 pixels larger in both directions is cropped about its centre: 1616 - 1584
    // = 32 gives an origin of 16. At 33 over, the whole source is scaled by the smaller ratio:
    // 1617 by 1200 takes 1584 / 1617, its height becomes 1175.5, rounded to 1176, and (1184 -
    // 1176) / 2 leaves a band of 4.
    const struct {
        const char *name;
        int32_t sw, sh, dw, dh;
        FitShape shape;
    } cases[] = {
        {"same size", 1584, 1184, 1584, 1184, {0, 0, 1584, 1184, 0, 0, 1584, 1184, false}},
        {"small crop", 1600, 1200, 1584, 1184, {8, 8, 1584, 1184, 0, 0, 1584, 1184, false}},
        {"crop of exactly 32", 1616, 1216, 1584, 1184, {16, 16, 1584, 1184, 0, 0, 1584, 1184, false}},
        {"33 wider", 1617, 1200, 1584, 1184, {0, 0, 1617, 1200, 0, 4, 1584, 1176, false}},
        {"33 higher", 1600, 1217, 1584, 1184, {0, 0, 1600, 1217, 13, 0, 1557, 1184, false}},
        {"narrower", 1580, 1184, 1584, 1184, {0, 0, 1580, 1184, 2, 0, 1580, 1184, false}},
        {"exact double", 792, 592, 1584, 1184, {0, 0, 792, 592, 0, 0, 1584, 1184, false}},
        {"enlarged", 1280, 720, 1584, 1184, {0, 0, 1280, 720, 0, 146, 1584, 891, true}},
        {"shrunk", 1920, 1080, 1584, 1184, {0, 0, 1920, 1080, 0, 146, 1584, 891, false}},
    };
    // An odd rest puts the smaller band first: 1184 - 891 = 293 gives 146 above and 147 below.
    // Bilinear is expected just for the enlargement that is not an exact double.
    for (const auto &c : cases) {
        const FitPlan plan = CaptureFit::fit(c.sw, c.sh, c.dw, c.dh);
        const FitShape got = shapeOf(plan);
        EXPECT_EQ(plan.dstWidth, c.dw) << c.name;
        EXPECT_EQ(plan.dstHeight, c.dh) << c.name;
        EXPECT_FALSE(plan.grayscale) << c.name;
        EXPECT_EQ(got.originX, c.shape.originX) << c.name;
        EXPECT_EQ(got.originY, c.shape.originY) << c.name;
        EXPECT_EQ(got.spanWidth, c.shape.spanWidth) << c.name;
        EXPECT_EQ(got.spanHeight, c.shape.spanHeight) << c.name;
        EXPECT_EQ(got.contentX, c.shape.contentX) << c.name;
        EXPECT_EQ(got.contentY, c.shape.contentY) << c.name;
        EXPECT_EQ(got.contentWidth, c.shape.contentWidth) << c.name;
        EXPECT_EQ(got.contentHeight, c.shape.contentHeight) << c.name;
        EXPECT_EQ(got.bilinear, c.shape.bilinear) << c.name;
    }
}

TEST(CaptureFitTest, CoverageOfThreeToTwoGivesTheMissingShareToTheEarliestTap)
{
    // Each target pixel spans 1.5 source pixels, so in 256ths the full one weighs 170.67 and the
    // half one 85.33. Rounded down they sum to 255, and the lost 1 goes to the first tap: 170
    // becomes 171 in the first span, 85 becomes 86 in the second.
    PixelKernels::CoverageSpan table[2];
    CaptureFit::coverage(3, 2, table);
    EXPECT_EQ(table[0].first, 0);
    EXPECT_EQ(table[0].count, 2);
    EXPECT_EQ(table[0].weights[0], 171u);
    EXPECT_EQ(table[0].weights[1], 85u);
    EXPECT_EQ(table[1].first, 1);
    EXPECT_EQ(table[1].count, 2);
    EXPECT_EQ(table[1].weights[0], 86u);
    EXPECT_EQ(table[1].weights[1], 170u);
}

TEST(CaptureFitTest, CoverageWeightsSumToExactly256WithinTheSource)
{
    // 4000 to 100 covers 40 source pixels per target pixel and 100 to 3 about 33, more than the 16
    // taps a span may have, so these rows test the limit.
    const struct {
        int32_t src, dst;
    } cases[] = {{1, 1}, {5, 5}, {7, 3}, {1920, 1584}, {1080, 891}, {3840, 1584}, {4000, 100}, {100, 3}};
    for (const auto &c : cases) {
        std::vector<PixelKernels::CoverageSpan> table(size_t(c.dst));
        CaptureFit::coverage(c.src, c.dst, table.data());
        int32_t previous = 0;
        for (int32_t i = 0; i < c.dst; ++i) {
            const PixelKernels::CoverageSpan &e = table[size_t(i)];
            ASSERT_GE(e.count, 1) << c.src << "->" << c.dst << " at " << i;
            ASSERT_LE(e.count, 16) << c.src << "->" << c.dst << " at " << i;
            ASSERT_GE(e.first, previous) << c.src << "->" << c.dst << " at " << i;
            ASSERT_LE(e.first + e.count, c.src) << c.src << "->" << c.dst << " at " << i;
            // A smaller sum would darken the picture and a larger one brighten it.
            ASSERT_EQ(std::accumulate(e.weights, e.weights + e.count, 0u), 256u)
                << c.src << "->" << c.dst << " at " << i;
            for (int32_t t = e.count; t < 16; ++t)
                ASSERT_EQ(e.weights[t], 0u);
            previous = e.first;
        }
    }
}

TEST(CpuScalerTest, KeepsCropsAndDoublesByCopying)
{
    const struct {
        const char *name;
        int32_t sw, sh, dw, dh;
    } cases[] = {
        {"same size", 9, 7, 9, 7},
        {"crop", 20, 12, 16, 10},
        {"double", 5, 3, 10, 6},
    };
    for (const auto &c : cases) {
        const std::vector<uint8_t> src = fitPattern(c.sw, c.sh);
        Image out = targetOf(c.dw, c.dh);
        CpuScaler scaler;
        ASSERT_TRUE(scaler.scaleOnCpu(src.data(), c.sw, c.sh, out)) << c.name;
        // Width alone tells the double case apart, which holds for these three rows. The crop row
        // loses 2 columns and 1 row on each side: (20 - 16) / 2 and (12 - 10) / 2.
        const bool doubled = c.dw == 2 * c.sw;
        const int32_t ox = doubled ? 0 : (c.sw - c.dw) / 2;
        const int32_t oy = doubled ? 0 : (c.sh - c.dh) / 2;
        for (int32_t y = 0; y < c.dh; ++y) {
            for (int32_t x = 0; x < c.dw; ++x) {
                const int32_t sx = doubled ? x / 2 : x + ox;
                const int32_t sy = doubled ? y / 2 : y + oy;
                ASSERT_EQ(std::memcmp(pixelOf(out, x, y), src.data() + (size_t(sy) * size_t(c.sw) + size_t(sx)) * 4, 4),
                          0)
                    << c.name << " at " << x << "," << y;
            }
        }
    }
}

TEST(CpuScalerTest, LetterboxesWithBlackBandsAndTheSharedKernels)
{
    // Each shrunk source is more than 32 pixels larger than its target in at least one direction,
    // since a smaller excess would be cropped instead of letterboxed. 60 by 40 becomes 20 by 13,
    // with 3 black rows above and 4 below.
    const struct {
        const char *name;
        int32_t sw, sh, dw, dh;
    } cases[] = {
        {"enlarged", 8, 4, 20, 20},
        {"shrunk", 60, 40, 20, 20},
        {"shrunk sideways", 40, 60, 20, 20},
        {"shrunk by 2.5", 100, 60, 40, 40},
        {"a full HD desktop on the tablet", 1920, 1080, 1584, 1184},
    };
    for (const auto &c : cases) {
        const std::vector<uint8_t> src = fitPattern(c.sw, c.sh);
        const FitPlan plan = CaptureFit::fit(c.sw, c.sh, c.dw, c.dh);
        // Without bands expectBlackBands() would have nothing to look at.
        ASSERT_TRUE(plan.contentX > 0 || plan.contentY > 0) << c.name;
        std::vector<uint8_t> expected(size_t(plan.contentWidth) * size_t(plan.contentHeight) * 4);
        const uint64_t rowBytes = uint64_t(plan.contentWidth) * 4;
        if (plan.bilinear) {
            PixelKernels::scalar::scaleBilinear(src.data(), c.sw, c.sh, uint64_t(c.sw) * 4, expected.data(),
                                             plan.contentWidth, plan.contentHeight, rowBytes);
        } else {
            std::vector<PixelKernels::CoverageSpan> xs(size_t(plan.contentWidth)), ys(size_t(plan.contentHeight));
            CaptureFit::coverage(c.sw, plan.contentWidth, xs.data());
            CaptureFit::coverage(c.sh, plan.contentHeight, ys.data());
            PixelKernels::scalar::downscaleAreaBGRA(src.data(), uint64_t(c.sw) * 4, expected.data(), rowBytes, xs.data(),
                                                 plan.contentWidth, ys.data(), plan.contentHeight);
        }
        CpuScaler scaler;
        // Twice through one scaler: the kept tables must give the same picture as fresh ones.
        for (int pass = 0; pass < 2; ++pass) {
            // A new target each pass, so the bands and the content must be written again.
            Image out = targetOf(c.dw, c.dh);
            ASSERT_TRUE(scaler.scaleOnCpu(src.data(), c.sw, c.sh, out)) << c.name;
            expectBlackBands(out, plan);
            expectContent(out, plan, expected);
        }
    }
}

TEST(CpuScalerTest, RebuildsItsTablesWhenTheSourceSizeChanges)
{
    CpuScaler scaler;
    // Widths 60 and 90 both give a content width of 20, so the table length alone would not reveal
    // the change. Tables kept from 60 would read just the left two thirds of the 90 wide source,
    // and tables kept from 90 would reach past the right edge of the 60 wide one.
    for (const int32_t sw : {60, 90, 60}) {
        const std::vector<uint8_t> src = fitPattern(sw, 40);
        const FitPlan plan = CaptureFit::fit(sw, 40, 20, 20);
        std::vector<PixelKernels::CoverageSpan> xs(size_t(plan.contentWidth)), ys(size_t(plan.contentHeight));
        CaptureFit::coverage(sw, plan.contentWidth, xs.data());
        CaptureFit::coverage(40, plan.contentHeight, ys.data());
        std::vector<uint8_t> expected(size_t(plan.contentWidth) * size_t(plan.contentHeight) * 4);
        PixelKernels::scalar::downscaleAreaBGRA(src.data(), uint64_t(sw) * 4, expected.data(),
                                             uint64_t(plan.contentWidth) * 4, xs.data(), plan.contentWidth, ys.data(),
                                             plan.contentHeight);
        Image out = targetOf(20, 20);
        ASSERT_TRUE(scaler.scaleOnCpu(src.data(), sw, 40, out));
        expectBlackBands(out, plan);
        expectContent(out, plan, expected);
    }
}

TEST(CpuScalerTest, RefusesABorrowedTarget)
{
    // A 4 by 4 source for a 4 by 4 target would be a plain copy, so the wrapped memory is the one
    // reason left to refuse.
    const std::vector<uint8_t> src = fitPattern(4, 4);
    std::vector<uint8_t> elsewhere(4 * 4 * 4);
    Image out;
    out.wrap(elsewhere.data(), 4, 4, nativePixelFormat());
    CpuScaler scaler;
    EXPECT_FALSE(scaler.scaleOnCpu(src.data(), 4, 4, out));
}
