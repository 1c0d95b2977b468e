/*
 * Checks subtractRegion, which cuts one region out of another, and diffImages, which reports where
 * two images differ. The diff works on 16 x 16 pixel blocks: changed neighbours in a band join
 * into a run, and a run continues into the band below while its span stays the same. Fixed cases
 * pin the exact rects and their order, and seeded random ones check the result pixel by pixel. One
 * DiffScratch serves many calls, so nothing from an earlier call may leak into a later one.
 */
#include "core/support/RectPrinting.h"
#include "server/base/Image.h"
#include "server/base/RectOps.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace Vymora;

namespace {

Rect xywh(int32_t x, int32_t y, int32_t w, int32_t h)
{
    return Rect::fromXywh(x, y, w, h);
}

Image patterned(int32_t w, int32_t h, PixelFormat format = nativePixelFormat())
{
    Image image;
    image.allocate(w, h, format);
    // The bytes depend only on their index, so two images of equal size and format are identical
    // and any difference comes from touch.
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = uint8_t(i * 7 + 3);
    return image;
}

void touch(Image &image, int32_t x, int32_t y, uint8_t delta = 1)
{
    // Changes only the first byte of the pixel, the smallest difference the diff can be asked to
    // find. Rows are taken to be packed without padding.
    image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * size_t(image.format.bytesPerPixel())] += delta;
}

bool covered(const DamageRegion &region, int32_t x, int32_t y)
{
    for (const Rect &r : region.rects)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
            return true;
    return false;
}

} // namespace

TEST(RectOpsTest, SubtractRegionLeavesThePartsOutside)
{
    DamageRegion a, b;
    a.rects = {xywh(0, 0, 10, 10), xywh(20, 0, 5, 5), xywh(40, 0, 5, 5)};
    b.rects = {xywh(2, 2, 3, 3), xywh(0, 0, 30, 1), xywh(38, 0, 10, 10)};
    const DamageRegion out = subtractRegion(a, b);
    // The first rect loses row 0 and the 3 x 3 hole, leaving strips above and below the hole and
    // then pieces to its left and right. The second loses only row 0, and the third lies wholly
    // inside the last rect of b and vanishes.
    EXPECT_EQ(out.rects, (std::vector<Rect>{xywh(0, 1, 10, 1), xywh(0, 5, 10, 5), xywh(0, 2, 2, 3),
                                            xywh(5, 2, 5, 3), xywh(20, 1, 5, 4)}));
    EXPECT_EQ(a.rects.size(), 3u);
    EXPECT_EQ(b.rects.size(), 3u);

    // Pixel by pixel on random regions: a pixel is in the result exactly when it is in a and not in b.
    std::mt19937 rng(5);
    for (int round = 0; round < 20; ++round) {
        DamageRegion ra, rb;
        for (int i = 0; i < 6; ++i) {
            // Positions up to 39 and sizes up to 24 end at 63 at most, so the 64 x 64 scan below
            // sees every pixel.
            ra.rects.push_back(xywh(int(rng() % 40), int(rng() % 40), 1 + int(rng() % 24), 1 + int(rng() % 24)));
            rb.rects.push_back(xywh(int(rng() % 40), int(rng() % 40), 1 + int(rng() % 24), 1 + int(rng() % 24)));
        }
        const DamageRegion diff = subtractRegion(ra, rb);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_EQ(covered(diff, x, y), covered(ra, x, y) && !covered(rb, x, y))
                    << "round " << round << " at " << x << "," << y;
    }
}

TEST(RectOpsTest, DiffImagesWholeFrameOrNothing)
{
    DiffScratch scratch;
    const Image cur = patterned(40, 30);
    Image smaller = patterned(40, 29);
    PixelFormat rgbx = nativePixelFormat();
    rgbx.redShift = 0;
    rgbx.blueShift = 16;
    Image otherFormat = patterned(40, 30, rgbx);
    // Has a size but no pixels, so there is nothing to compare. As either argument it makes the
    // whole frame count as changed.
    Image noPixels;
    noPixels.width = 40;
    noPixels.height = 30;
    Image empty;
    empty.width = 0;
    empty.height = 30;
    Image empty2 = empty;

    const std::vector<Rect> whole = {xywh(0, 0, 40, 30)};
    // Without a current image there is no area to report, whereas a missing previous one makes all
    // of the current image new.
    EXPECT_TRUE(diffImages(scratch, &cur, nullptr).isEmpty());
    EXPECT_EQ(diffImages(scratch, nullptr, &cur).rects, whole);
    EXPECT_EQ(diffImages(scratch, &smaller, &cur).rects, whole);
    EXPECT_EQ(diffImages(scratch, &otherFormat, &cur).rects, whole);
    EXPECT_EQ(diffImages(scratch, &noPixels, &cur).rects, whole);
    EXPECT_EQ(diffImages(scratch, &cur, &noPixels).rects, whole);
    EXPECT_TRUE(diffImages(scratch, nullptr, &empty).isEmpty());
    EXPECT_TRUE(diffImages(scratch, &empty2, &empty).isEmpty());
    // A copy with its own storage, so equality must be found by comparing bytes. The borrowed
    // image below views cur's own memory instead.
    const Image same = cur;
    EXPECT_TRUE(diffImages(scratch, &same, &cur).isEmpty());
    Image borrowed;
    borrowed.wrap(cur.pixels.data(), 40, 30, nativePixelFormat());
    EXPECT_TRUE(diffImages(scratch, &borrowed, &cur).isEmpty());
}

TEST(RectOpsTest, DiffImagesOnePixelGivesItsBlockAndBand)
{
    struct Case {
        int32_t w, h, x, y;
        int bitsPerPixel;
        Rect want;
    };
    // Positions round down to multiples of 16: (17, 40) lies in the block at (16, 32), and (31,
    // 15) is the last pixel of the block at (16, 0). An image smaller than a block gives one rect
    // of its own size.
    const Case cases[] = {
        {100, 100, 0, 0, 32, xywh(0, 0, 16, 16)},
        {100, 100, 17, 40, 32, xywh(16, 32, 16, 16)},
        {100, 100, 99, 99, 32, xywh(96, 96, 4, 4)}, // clipped at the right and bottom edges
        {100, 100, 31, 15, 32, xywh(16, 0, 16, 16)},
        {100, 100, 17, 40, 24, xywh(16, 32, 16, 16)}, // blocks are 16 pixels at 3 bytes each
        {100, 100, 17, 40, 16, xywh(16, 32, 16, 16)},
        {5, 3, 4, 2, 32, xywh(0, 0, 5, 3)},
    };
    DiffScratch scratch;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.x << "," << c.y << " bpp " << c.bitsPerPixel);
        PixelFormat format = nativePixelFormat();
        format.bitsPerPixel = uint8_t(c.bitsPerPixel);
        const Image prev = patterned(c.w, c.h, format);
        Image cur = prev;
        touch(cur, c.x, c.y);
        EXPECT_EQ(diffImages(scratch, &prev, &cur).rects, std::vector<Rect>{c.want});
    }
}

TEST(RectOpsTest, DiffImagesContinuesRunsDownwardWhileTheirSpanHolds)
{
    const Image prev = patterned(128, 96);
    Image cur = prev;
    // Bands 0..2: blocks 1..2 changed; band 3: blocks 1..3; band 5: block 6 alone.
    for (int y : {0, 20, 47}) {
        touch(cur, 20, y);
        touch(cur, 40, y);
    }
    touch(cur, 16, 50);
    touch(cur, 40, 55);
    touch(cur, 63, 60);
    touch(cur, 100, 95);
    DiffScratch scratch;
    const DamageRegion region = diffImages(scratch, &prev, &cur);
    EXPECT_EQ(region.rects, (std::vector<Rect>{xywh(16, 0, 32, 48), xywh(16, 48, 48, 16), xywh(96, 80, 16, 16)}));
}

TEST(RectOpsTest, DiffImagesHonoursTheTolerance)
{
    const Image prev = patterned(64, 64);
    Image cur = prev;
    // A difference equal to the tolerance is ignored. The second touch adds to the first, making
    // 3, and the block is reported.
    touch(cur, 10, 10, 2);
    DiffScratch scratch;
    scratch.tolerance = 2;
    EXPECT_TRUE(diffImages(scratch, &prev, &cur).isEmpty());
    touch(cur, 10, 10, 1);
    EXPECT_EQ(diffImages(scratch, &prev, &cur).rects, std::vector<Rect>{xywh(0, 0, 16, 16)});
}

TEST(RectOpsTest, DiffImagesCoversEveryChangedPixelWithAlignedRects)
{
    std::mt19937 rng(9);
    DiffScratch scratch; // reused across sizes, as a capture stream does
    for (int round = 0; round < 30; ++round) {
        const int32_t w = 1 + int32_t(rng() % 150), h = 1 + int32_t(rng() % 150);
        const Image prev = patterned(w, h);
        Image cur = prev;
        std::vector<std::pair<int32_t, int32_t>> changed;
        for (int i = int(rng() % 40); i > 0; --i) {
            const int32_t x = int32_t(rng() % uint32_t(w)), y = int32_t(rng() % uint32_t(h));
            // A pixel drawn twice still differs, since a byte would need 256 touches to wrap back
            // to its old value and there are at most 39.
            touch(cur, x, y);
            changed.push_back({x, y});
        }
        const DamageRegion region = diffImages(scratch, &prev, &cur);
        SCOPED_TRACE(testing::Message() << "round " << round << " " << w << "x" << h);
        for (const auto &p : changed)
            EXPECT_TRUE(covered(region, p.first, p.second)) << p.first << "," << p.second;
        // Edges lie on the 16 pixel grid, except that right and bottom may stop at the image's own
        // edge.
        for (const Rect &r : region.rects) {
            EXPECT_EQ(r.left % 16, 0);
            EXPECT_EQ(r.top % 16, 0);
            EXPECT_TRUE(r.right % 16 == 0 || r.right == w) << r.right;
            EXPECT_TRUE(r.bottom % 16 == 0 || r.bottom == h) << r.bottom;
            EXPECT_LE(r.right, w);
            EXPECT_LE(r.bottom, h);
        }
        // Some rounds may draw no touches at all; then the images are equal and nothing may be
        // reported.
        if (changed.empty()) {
            EXPECT_TRUE(region.isEmpty());
        }
    }
}
