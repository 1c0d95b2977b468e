// The "DISPLAY_STATE" line both programs use: what the server writes, the tray reads back field for field.
#include "common/DisplayStateLine.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace Vymora;

namespace {

auto fields(const DisplayStateLine &s)
{
    return std::make_tuple(s.enabled, s.width, s.height, s.hidpi, s.mirror, s.virtualTargetId, s.support, s.scale,
                           s.standin, s.mirrorHeld, s.requestID, s.settled, s.primaryTargetId);
}

} // namespace

TEST(DisplayStateLine, WrittenLinesReadBackAsWritten)
{
    struct Case {
        const char *what;
        DisplayStateLine state;
        int count;
        const char *line;
    } cases[] = {
        {"reset state, whole line", {}, DisplayStateFieldCount,
         "DISPLAY_STATE 0 0 0 0 0 0 -1 -1 0 0 0 1 0 0 0 0 0 0.00 0.00 none none"},
        {"every field at its widest", {true, 7680, 4320, true, true, 4294967295u, 5, 300, true, true,
                                       18446744073709551615ull, false, 4294967295u},
         DisplayStateFieldCount,
         "DISPLAY_STATE 1 7680 4320 1 1 4294967295 5 300 1 1 18446744073709551615 0 4294967295 0 0 0 0 0.00 0.00 "
         "none none"},
        {"a mirrored display held back", {true, 1584, 1184, false, false, 3, 0, 150, false, true, 9, true, 1},
         DisplayStateFieldCount,
         "DISPLAY_STATE 1 1584 1184 0 0 3 0 150 0 1 9 1 1 0 0 0 0 0.00 0.00 none none"},
        {"through the scale, as the stage plays it", {true, 1584, 1184, false, true, 0, 2, 150},
         8, "DISPLAY_STATE 1 1584 1184 0 1 0 2 150"},
        {"the fewest fields a reader takes", {true, 800, 600, true, false}, 5, "DISPLAY_STATE 1 800 600 1 0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(formatDisplayStateLine(c.state, c.count), QLatin1String(c.line)) << c.what;
        DisplayStateLine read;
        ASSERT_TRUE(parseDisplayStateLine(QLatin1String(c.line), read)) << c.what;
        EXPECT_EQ(fields(read), fields(c.state)) << c.what;
    }
}

TEST(DisplayStateLine, ReaderTakesWhatTheLineGives)
{
    struct Case {
        const char *what;
        const char *line;
        bool taken;
        DisplayStateLine expected;
    } cases[] = {
        {"four fields are too few", "DISPLAY_STATE 1 1584 1184 0", false, {}},
        {"an empty field reads as 0", "DISPLAY_STATE 1  1184 0 1", true, {true, 0, 1184, false, true}},
        {"tabs split too", "DISPLAY_STATE\t1\t1584\t1184\t0\t1\t0\t4", true, {true, 1584, 1184, false, true, 0, 4}},
        {"no number reads as 0", "DISPLAY_STATE x 1584 1184 y 1 z q 125", true,
         {false, 1584, 1184, false, true, 0, 0, 125}},
        {"settled 0 is kept", "DISPLAY_STATE 1 1584 1184 0 1 0 0 150 0 0 7 0", true,
         {true, 1584, 1184, false, true, 0, 0, 150, false, false, 7, false}},
    };
    for (const Case &c : cases) {
        DisplayStateLine read;
        EXPECT_EQ(parseDisplayStateLine(QLatin1String(c.line), read), c.taken) << c.what;
        EXPECT_EQ(fields(read), fields(c.expected)) << c.what;
    }
}
