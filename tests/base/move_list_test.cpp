/*
 * Checks MoveList, which collects copy moves, each stored as a destination and an offset. Most
 * tests build lists and merge one into another, with a DamageRegion marking pixels that no longer
 * hold valid content to copy from. A merge either folds the new moves in, chaining those that read
 * an earlier destination, or returns false when the result cannot be expressed as independent
 * moves. The last test turns a list back into plain damage.
 */
#include "core/support/RectPrinting.h"
#include "server/base/DamageRegion.h"
#include "server/base/MoveList.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace Vymora;

namespace {

// A move of the w x h area at (x, y) by (dx, dy); CopyMove holds left, top, right, bottom, dx, dy.
CopyMove move(int32_t x, int32_t y, int32_t w, int32_t h, int32_t dx, int32_t dy)
{
    return {x, y, x + w, y + h, dx, dy};
}

MoveList list(std::initializer_list<CopyMove> moves)
{
    // Fills the array directly, bypassing the checks in merge and with no bounds check, so callers
    // must not pass more moves than it holds.
    MoveList l;
    for (const CopyMove &m : moves)
        l.moves[l.count++] = m;
    return l;
}

} // namespace

TEST(MoveListTest, SourceIsTheDestinationShiftedBack)
{
    // The source is the destination minus the offset: 10 - 5 = 5 and 20 + 7 = 27.
    const CopyMove m = move(10, 20, 30, 40, 5, -7);
    EXPECT_EQ(m.destination(), Rect::fromXywh(10, 20, 30, 40));
    EXPECT_EQ(m.source(), Rect::fromXywh(5, 27, 30, 40));
}

TEST(MoveListTest, MergeAppendsSkipsAndChains)
{
    MoveList acc = list({move(0, 0, 10, 10, 100, 0)});
    const DamageRegion none;
    // Empty and motionless moves are skipped; a move reading acc's destination chains onto it.
    const MoveList incoming = list({move(0, 0, 0, 10, 5, 5), move(500, 0, 10, 10, 0, 0),
                                    move(0, 300, 10, 10, 0, 300), move(300, 500, 10, 10, 200, 0)});
    ASSERT_TRUE(acc.merge(incoming, none));
    ASSERT_EQ(acc.count, 2);
    // The third move reads (0, 0), exactly where acc's move writes, so the two become one with the
    // summed offset (100, 300). The fourth reads (100, 500), which nothing writes, and is
    // appended.
    EXPECT_EQ(acc.moves[0].destination(), Rect::fromXywh(0, 300, 10, 10));
    EXPECT_EQ(acc.moves[0].dx, 100);
    EXPECT_EQ(acc.moves[0].dy, 300);
    EXPECT_EQ(acc.moves[0].source(), Rect::fromXywh(-100, 0, 10, 10)); // where the content started
    EXPECT_EQ(acc.moves[1].destination(), Rect::fromXywh(300, 500, 10, 10));
}

TEST(MoveListTest, MergeRefusesWhatCannotStayAMove)
{
    struct Case {
        const char *name;
        MoveList acc, incoming;
        Rect damage;
        bool ok;
    };
    MoveList eight;
    // The destinations use rows 0..10 and the sources rows -50..-40, so no move reads what another
    // writes and only the count can refuse the ninth.
    for (int i = 0; i < 8; ++i)
        eight.moves[eight.count++] = move(100 * i, 0, 10, 10, 0, 50);
    // A move to columns 0..10 by 20 reads columns -20..-10. Damage from -15 on cuts into that,
    // while damage ending at -20 only touches it. In the last case the source, columns 5..15,
    // covers just part of the written 0..10, so it can neither chain nor stand alone.
    const Case cases[] = {
        {"eight moves fit", {}, eight, {}, true},
        {"a ninth does not", eight, list({move(0, 500, 10, 10, 0, 50)}), {}, false},
        {"source meets damage", {}, list({move(0, 0, 10, 10, 20, 0)}), Rect::fromXywh(-15, 5, 10, 1), false},
        {"source only touches damage", {}, list({move(0, 0, 10, 10, 20, 0)}), Rect::fromXywh(-30, 0, 10, 10), true},
        {"a move may overlap its own destination", {}, list({move(0, 10, 100, 100, 0, 10)}), {}, true},
        {"one move reads what another writes", list({move(0, 0, 10, 10, 0, 5)}),
         list({move(200, 0, 10, 10, 195, 0)}), {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MoveList acc = c.acc;
        DamageRegion damage;
        damage.add(c.damage);
        EXPECT_EQ(acc.merge(c.incoming, damage), c.ok);
    }
}

TEST(MoveListTest, AddToRegionAddsDestinationThenSource)
{
    // The second move has an offset but no width, so it adds neither of its rects.
    const MoveList l = list({move(0, 0, 10, 10, 50, 0), move(0, 100, 0, 10, 5, 5)});
    DamageRegion region;
    l.addToRegion(region);
    EXPECT_EQ(region.rects, (std::vector<Rect>{Rect::fromXywh(0, 0, 10, 10), Rect::fromXywh(-50, 0, 10, 10)}));
}
