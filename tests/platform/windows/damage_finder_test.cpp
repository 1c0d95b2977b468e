#include "server/platform/windows/DamageFinder.h"

#include "server/base/PixelFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Vymora;

namespace {

Image flatPicture(uint8_t shade)
{
    Image img;
    img.allocate(64, 48, nativePixelFormat());
    std::memset(img.mutableData(), shade, img.byteCount());
    return img;
}

void paintRect(Image &img, const Rect &r, uint8_t shade)
{
    for (int32_t y = r.top; y < r.bottom; ++y)
        std::memset(img.mutableData() + size_t(y) * img.rowBytes() + size_t(r.left) * 4, shade,
                    size_t(r.width()) * 4);
}

DamageFinder::Hints comparing(bool synced)
{
    DamageFinder::Hints hints;
    hints.newFrame = true;
    hints.synced = synced;
    hints.bound = {0, 0, 48, 64};
    return hints;
}

bool coversRect(const DamageRegion &region, const Rect &r)
{
    for (const Rect &d : region.rects) {
        if (d.intersected(r).area() == r.area())
            return true;
    }
    return false;
}

} // namespace

// The picture the clients hold follows what was handed out, by the damage alone or whole: a change
// handed out is not found again, and one left out of a hand-out's damage is found on the next compare.
TEST(DamageFinderTest, PreviousFollowsEachHandOut)
{
    DamageFinder finder;
    Image frame = flatPicture(10);
    EXPECT_FALSE(finder.matches(frame));
    finder.restart(frame);
    ASSERT_TRUE(finder.matches(frame));

    const Rect changed{8, 8, 16, 24};
    paintRect(frame, changed, 200);
    DamageRegion found;
    finder.find(frame, comparing(true), found);
    EXPECT_TRUE(coversRect(found, changed));
    finder.record(found);
    finder.handedOut();
    EXPECT_TRUE(finder.syncToHandOut(frame));
    DamageRegion again;
    finder.find(frame, comparing(true), again);
    EXPECT_TRUE(again.isEmpty()) << "a change handed out was found again";

    // Damage that missed a change: previous keeps the old pixels there, so the next compare finds it.
    const Rect missed{30, 40, 34, 44};
    paintRect(frame, missed, 90);
    DamageRegion told;
    told.rects.push_back({0, 0, 2, 2});
    finder.record(told);
    finder.handedOut();
    finder.syncToHandOut(frame);
    DamageRegion next;
    finder.find(frame, comparing(true), next);
    EXPECT_TRUE(coversRect(next, missed));

    // A whole hand-out brings every pixel over.
    finder.record(told);
    finder.handedOut();
    finder.syncWhole();
    finder.syncToHandOut(frame);
    DamageRegion whole;
    finder.find(frame, comparing(true), whole);
    EXPECT_TRUE(whole.isEmpty());
}

// Rectangles the backend vouches for stand for the compare, clipped to the picture; an unchanged,
// synced picture is not compared at all; a quiet cycle keeps previous in step without a hand-out.
TEST(DamageFinderTest, TrustedRectanglesAndQuietCyclesSkipTheCompare)
{
    DamageFinder finder;
    Image frame = flatPicture(10);
    finder.restart(frame);
    paintRect(frame, {0, 0, 4, 4}, 77);

    const std::vector<Rect> vouched{{40, 60, 60, 70}};
    DamageFinder::Hints trusted = comparing(true);
    trusted.trusted = true;
    trusted.rects = &vouched;
    DamageRegion region;
    finder.find(frame, trusted, region);
    ASSERT_EQ(region.rects.size(), 1u);
    EXPECT_EQ(region.rects[0].bottom, 48);
    EXPECT_EQ(region.rects[0].right, 64);

    DamageFinder::Hints still = comparing(true);
    still.newFrame = false;
    DamageRegion none;
    finder.find(frame, still, none);
    EXPECT_TRUE(none.isEmpty());

    finder.record(DamageRegion());
    EXPECT_TRUE(finder.syncToHandOut(frame)) << "a quiet cycle leaves previous holding its picture";
    finder.forget();
    EXPECT_FALSE(finder.holdsPicture());
}
