/*
 * Checks DamageRegion, a list of rects that is merged, clipped, capped and cut apart. The tests
 * fill its open fields (rects, compactAt, mergePercent) directly, run one operation and compare
 * the resulting list, so each operation is seen without the compaction that add triggers. Many
 * expectations compare whole vectors, which makes the order of the rects part of what is checked.
 * Rects are half-open: right and bottom are the first column and row outside.
 */
#include "core/support/RectPrinting.h"
#include "server/base/DamageRegion.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace Vymora;

namespace {

Rect xywh(int32_t x, int32_t y, int32_t w, int32_t h)
{
    return Rect::fromXywh(x, y, w, h);
}

// A row of unmergeable 10-row rects: rect i starts at column 400 i and is 10 + i wide (distinct areas).
std::vector<Rect> spacedRects(int count)
{
    // Rect i ends at 401 i + 10 and the next starts at 400 i + 400, so even with 301 rects the
    // gaps stay far too wide for a merge.
    std::vector<Rect> rects;
    for (int i = 0; i < count; ++i)
        rects.push_back(xywh(400 * i, 0, 10 + i, 10));
    return rects;
}

// Coverage of a region on a small grid, to compare regions by the pixels they hold.
std::vector<int> coverage(const std::vector<Rect> &rects, int size)
{
    // Cells count the rects over a pixel rather than flag it, so an overlap shows as 2 or more.
    // Nothing is bounds checked: every rect must lie within 0..size on both axes.
    std::vector<int> grid(size_t(size * size), 0);
    for (const Rect &r : rects)
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                ++grid[size_t(y * size + x)];
    return grid;
}

} // namespace

TEST(DamageRegionTest, AddSkipsEmptyRects)
{
    DamageRegion region;
    // The first rect has no width (left equals right); the second is inverted, with bottom 3 above
    // top 10. Both count as empty.
    region.add({5, 5, 5, 10});
    region.add({5, 10, 9, 3});
    EXPECT_TRUE(region.isEmpty());
    EXPECT_EQ(region.compactAt, 200u);
}

TEST(DamageRegionTest, MergePassMergesNearRectsThatWasteLittle)
{
    struct Case {
        const char *name;
        Rect a, b;
        int32_t mergePercent;
        std::vector<Rect> want; // after one pass with either key
    };
    // Waste is the area of the common bound minus both areas, as a percentage of their sum. Three
    // apart gives 230 - 200 = 30, or 15 %, which must be strictly below mergePercent. At 5 apart
    // the waste is only 25 %, so distance alone refuses it at 100 %. The large overlap has a bound
    // of 144 against 200, so its waste is negative and passes even at 0 %.
    const Case cases[] = {
        {"3 apart on the same rows: waste 30 of 200", xywh(0, 0, 10, 10), xywh(13, 0, 10, 10), 35, {xywh(0, 0, 23, 10)}},
        {"3 apart on the same columns", xywh(0, 0, 10, 10), xywh(0, 13, 10, 10), 35, {xywh(0, 0, 10, 23)}},
        {"5 apart never merge", xywh(0, 0, 10, 10), xywh(15, 0, 10, 10), 100, {xywh(0, 0, 10, 10), xywh(15, 0, 10, 10)}},
        {"corner contact wastes 100 %", xywh(0, 0, 10, 10), xywh(10, 10, 10, 10), 60, {xywh(0, 0, 10, 10), xywh(10, 10, 10, 10)}},
        {"a large overlap merges even at 0 %", xywh(0, 0, 10, 10), xywh(2, 2, 10, 10), 0, {xywh(0, 0, 12, 12)}},
        {"waste 15 % is not below 15 %", xywh(0, 0, 10, 10), xywh(13, 0, 10, 10), 15, {xywh(0, 0, 10, 10), xywh(13, 0, 10, 10)}},
    };
    for (const Case &c : cases) {
        for (bool byTop : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (byTop ? " by top" : " by left"));
            DamageRegion region;
            region.mergePercent = c.mergePercent;
            // The pair goes in backwards, so the expected order shows that the pass sorts. For
            // rects with equal tops the one further left must still come first when sorting by
            // top.
            region.rects = {c.b, c.a};
            region.mergePass(byTop);
            EXPECT_EQ(region.rects, c.want);
        }
    }
}

TEST(DamageRegionTest, MergedRectKeepsGrowingWithinOnePass)
{
    // Each rect is 3 pixels right of the previous one, so one pass chains all five into one.
    DamageRegion region;
    // Added from right to left, so the chain works only once the pass has sorted by left. The
    // merged rect grows to 23 columns, and the next one starts at 26, again 3 away; the last ends
    // at 52 + 10 = 62. The first merge wastes 15 %, so the default mergePercent has to be above
    // that.
    for (int i = 4; i >= 0; --i)
        region.rects.push_back(xywh(13 * i, 0, 10, 10));
    region.mergePass(false);
    EXPECT_EQ(region.rects, std::vector<Rect>{xywh(0, 0, 62, 10)});
}

TEST(DamageRegionTest, CompactsAtThresholdAndDoublesIt)
{
    DamageRegion region;
    const std::vector<Rect> rects = spacedRects(200);
    // One short of the threshold nothing happens. The 200th add compacts, but none of these rects
    // can merge, so 200 remain and the threshold doubles to 400 to keep later adds from compacting
    // each time.
    for (int i = 0; i < 199; ++i)
        region.add(rects[size_t(i)]);
    EXPECT_EQ(region.compactAt, 200u);
    region.add(rects[199]);
    EXPECT_EQ(region.rects.size(), 200u);
    EXPECT_EQ(region.compactAt, 400u);

    // Mergeable rects collapse at the threshold, and the threshold never drops below 200.
    DamageRegion dense;
    // Columns 0 to 199, each touching the next, become a single rect without waste.
    for (int i = 0; i < 200; ++i)
        dense.add(xywh(i, 0, 1, 10));
    EXPECT_EQ(dense.rects, std::vector<Rect>{xywh(0, 0, 200, 10)});
    EXPECT_EQ(dense.compactAt, 200u);

    // The fields are set by hand to look like a region that has grown; reset must also give the
    // vector's storage back, hence the check for zero capacity below.
    dense.rects = spacedRects(301);
    dense.compactAt = 400;
    dense.reset();
    EXPECT_TRUE(dense.isEmpty());
    EXPECT_EQ(dense.compactAt, 200u);
    EXPECT_EQ(dense.rects.capacity(), 0u);
}

TEST(DamageRegionTest, ClipDropsWhatFallsOutside)
{
    DamageRegion region;
    // In order: cut at the top left corner to 5 x 5, wholly outside and dropped, cut at column and
    // row 100 to 10 x 10, and inside so unchanged. The survivors keep their order.
    region.rects = {xywh(-5, -5, 10, 10), xywh(200, 0, 10, 10), xywh(90, 90, 20, 20), xywh(10, 10, 5, 5)};
    region.clip(xywh(0, 0, 100, 100));
    EXPECT_EQ(region.rects, (std::vector<Rect>{xywh(0, 0, 5, 5), xywh(90, 90, 10, 10), xywh(10, 10, 5, 5)}));
}

TEST(DamageRegionTest, LimitKeepsThe99LargestAndOneBoundOfTheRest)
{
    DamageRegion region;
    region.rects = spacedRects(101);
    region.limit();
    ASSERT_EQ(region.rects.size(), 100u);
    // Areas grow with the index, so largest first means rect 100 down to rect 2.
    for (int k = 0; k < 99; ++k)
        EXPECT_EQ(region.rects[size_t(k)], spacedRects(101)[size_t(100 - k)]) << "position " << k;
    // Rects 0 and 1 are left over: columns 0..10 and 400..411, bounded by 0..411. Rect 2 starts at
    // column 800, so the bound reaches none of the kept rects.
    EXPECT_EQ(region.rects[99], xywh(0, 0, 411, 10));

    DamageRegion few;
    // Exactly 100 rects are within the limit, so not even their order changes.
    few.rects = spacedRects(100);
    few.limit();
    EXPECT_EQ(few.rects, spacedRects(100));
}

TEST(DamageRegionTest, LimitAbsorbsKeptRectsTheBoundReachesPassAfterPass)
{
    // The two smallest rects (0 and 1, moved right) span columns 0..2211 of rows 0..10. Rects 3..5 lie
    // inside that bound; rect 2, tall and thin, reaches down to row 51, and so, once absorbed, brings in
    // the largest rect L below, which the first pass had already walked past.
    std::vector<Rect> rects = spacedRects(100);
    rects[1] = xywh(2200, 0, 11, 10);
    // Its area of 153 falls between rect 5 (150) and rect 6 (160), so it is kept, but comes after
    // the large rect in the largest-first order.
    rects[2] = xywh(800, 0, 3, 51);
    // With an area of 5500 it is first among the kept rects. It starts at row 45, so the bound
    // meets it only after rect 2 has stretched that bound to row 51.
    const Rect large = xywh(1200, 45, 100, 55);
    rects.push_back(large);

    DamageRegion region;
    region.rects = rects;
    region.limit();
    ASSERT_EQ(region.rects.size(), 95u);
    // Of the 99 kept rects, five are absorbed: 2, 3, 4, 5 and the large one. Rects 99 down to 6
    // remain, followed by the bound, which now ends at the large rect's row 100.
    for (int k = 0; k < 94; ++k)
        EXPECT_EQ(region.rects[size_t(k)], rects[size_t(99 - k)]) << "position " << k;
    EXPECT_EQ(region.rects[94], xywh(0, 0, 2211, 100));
}

TEST(DamageRegionTest, KeepLargest)
{
    struct Case {
        const char *name;
        std::vector<int> widths; // rects of height 1, side by side far apart
        size_t n;
        bool moved;
        std::vector<int> keptWidths;
        std::vector<int> outWidths;
    };
    const Case cases[] = {
        {"n or fewer: unchanged", {1, 4, 2, 3}, 4, false, {1, 4, 2, 3}, {}},
        {"the smallest moves out", {1, 4, 2, 3}, 3, true, {4, 3, 2}, {1}},
        {"largest first, rest in order", {5, 1, 9, 2, 7}, 2, true, {9, 7}, {5, 1, 2}},
        {"equal areas: a later rect never displaces an earlier one", {3, 3, 3, 3}, 3, true, {3, 3, 3}, {3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DamageRegion region;
        for (size_t i = 0; i < c.widths.size(); ++i)
            region.rects.push_back(xywh(int32_t(100 * i), 0, c.widths[i], 1));
        const std::vector<Rect> before = region.rects;
        // The output starts with a leftover rect, so the checks also show that keepLargest
        // replaces the old contents, even when it moves nothing.
        std::vector<Rect> out = {xywh(0, 0, 1, 1)};
        EXPECT_EQ(region.keepLargest(c.n, out), c.moved);
        std::vector<int> kept, moved;
        for (const Rect &r : region.rects)
            kept.push_back(r.width());
        for (const Rect &r : out)
            moved.push_back(r.width());
        EXPECT_EQ(kept, c.keptWidths);
        EXPECT_EQ(moved, c.outWidths);
        // Widths alone would not reveal a changed position, so the untouched case compares the
        // full rects.
        if (!c.moved) {
            EXPECT_EQ(region.rects, before);
        }
    }

    // The tie rule decides which of equal rects moves out: the last one.
    DamageRegion ties;
    // The table above compares widths and cannot tell equal rects apart; here they differ by
    // position.
    ties.rects = {xywh(0, 0, 3, 1), xywh(10, 0, 3, 1), xywh(20, 0, 3, 1)};
    std::vector<Rect> out;
    EXPECT_TRUE(ties.keepLargest(2, out));
    EXPECT_EQ(out, std::vector<Rect>{xywh(20, 0, 3, 1)});
    EXPECT_EQ(ties.rects, (std::vector<Rect>{xywh(0, 0, 3, 1), xywh(10, 0, 3, 1)}));
}

TEST(DamageRegionTest, MakeDisjoint)
{
    struct Case {
        const char *name;
        std::vector<Rect> in, want;
    };
    // Earlier rects stay whole and later ones are cut around them. In the third case the 10 x 10
    // rect loses its middle 2 x 2: the strips above and below take the full width, and the side
    // pieces only rows 4 to 5, which gives 40 + 40 + 8 + 8 = 96 pixels.
    const Case cases[] = {
        {"identical rects leave one", {xywh(1, 1, 5, 5), xywh(1, 1, 5, 5)}, {xywh(1, 1, 5, 5)}},
        {"a later rect inside an earlier one vanishes", {xywh(0, 0, 10, 10), xywh(2, 2, 3, 3)}, {xywh(0, 0, 10, 10)}},
        {"a later rect around an earlier one: above, below, left, right",
         {xywh(4, 4, 2, 2), xywh(0, 0, 10, 10)},
         {xywh(4, 4, 2, 2), xywh(0, 0, 10, 4), xywh(0, 6, 10, 4), xywh(0, 4, 4, 2), xywh(6, 4, 4, 2)}},
        {"empty rects are skipped", {Rect{5, 5, 5, 9}, xywh(0, 0, 2, 2)}, {xywh(0, 0, 2, 2)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DamageRegion region;
        region.rects = c.in;
        region.makeDisjoint();
        EXPECT_EQ(region.rects, c.want);
    }
}

TEST(DamageRegionTest, MakeDisjointKeepsCoverageWithoutOverlap)
{
    std::mt19937 rng(3);
    for (int round = 0; round < 20; ++round) {
        DamageRegion region;
        for (int i = 0; i < 30; ++i) {
            const int x = int(rng() % 50), y = int(rng() % 50);
            // A width of at most 64 - x, and likewise for the height, keeps each rect inside the
            // 64 x 64 grid that coverage needs.
            region.rects.push_back(xywh(x, y, 1 + int(rng() % (64 - x)), 1 + int(rng() % (64 - y))));
        }
        std::vector<int> want = coverage(region.rects, 64);
        // Counts become 0 or 1. The comparison after makeDisjoint uses raw counts, so it catches
        // an overlap (2), a hole (0 for 1) and a spill (1 for 0) alike.
        for (int &v : want)
            v = v > 0;
        region.makeDisjoint();
        EXPECT_EQ(coverage(region.rects, 64), want) << "round " << round;
    }
}
