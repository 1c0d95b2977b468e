/*
 * Drives an InputMapper with keysyms, pointer masks and geometry, and checks what it passes on to
 * its simulator. The simulator is a RecordingInput that appends a line of text per call to a log
 * owned by the test, so an expectation fixes the calls, their arguments and their order. Settings
 * come from the global serverConfig(), which tests change before they build the mapper that should
 * see them. Tables build a new mapper for each row, so held keys, buttons and the last position
 * can't leak from one row into the next.
 */
#include "server/base/ServerConfig.h"
#include "server/platform/InputMapper.h"
#include "tests/platform/windows/support/RecordingInput.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace Vymora;
using Log = std::vector<std::string>;

namespace {

// The configuration is global to the process, so it is copied before each test and put back
// afterwards, even when an assertion fails. The log is declared before the mapper because members
// are destroyed in reverse order: the recorder holds a pointer to the log and must go first.
class InputMapperTest : public ::testing::Test {
protected:
    void SetUp() override { saved = serverConfig(); }
    void TearDown() override { serverConfig() = saved; }

    // Built on first use, so a test can change serverConfig() before its first call here. The
    // mapper gets ManualClock::now, so time between clicks passes only when a test advances it.
    InputMapper &mapper()
    {
        if (!owned)
            owned = std::make_unique<InputMapper>(std::make_unique<RecordingInput>(&log), ManualClock::now);
        return *owned;
    }
    // Swapping empties the log but keeps the same object, so the recorder's pointer stays valid
    // and the next call returns only what was recorded since this one.
    Log take()
    {
        Log out;
        out.swap(log);
        return out;
    }

    ServerConfig saved;
    Log log;
    std::unique_ptr<InputMapper> owned;
};

constexpr uint32_t kMenu = 0xFF67, kControlL = 0xFFE3, kControlR = 0xFFE4, kMetaL = 0xFFE7, kMetaR = 0xFFE8,
                   kAltL = 0xFFE9, kAltR = 0xFFEA, kSuperL = 0xFFEB, kSuperR = 0xFFEC;

} // namespace

TEST_F(InputMapperTest, KeyswapModesRemapModifiers)
{
    struct Case {
        int mode;
        uint32_t in;
        uint32_t out;
    };
    // In mode 1, Alt_L (FFE9) goes in and both press and release must come out as Super_L (FFEB).
    // Menu and Control_R have no mode 3 row because there they produce button calls instead of key
    // calls, as later tests show.
    const Case cases[] = {
        {0, kAltL, kAltL},        {0, kControlL, kControlL}, {1, kAltL, kSuperL},     {1, kAltR, kSuperR},
        {1, kMetaL, kAltL},       {1, kSuperL, kAltL},       {1, kMetaR, kAltR},      {1, kSuperR, kAltR},
        {1, kControlL, kControlL}, {2, kControlL, kMetaL},   {2, kControlR, kControlL}, {2, kAltR, kMetaR},
        {2, kAltL, kAltL},        {3, kControlL, kMetaL},    {3, kAltR, kControlL},   {3, 'a', 'a'},
    };
    for (const Case &c : cases) {
        serverConfig().keyswapMode = c.mode;
        InputMapper m(std::make_unique<RecordingInput>(&log));
        m.key(c.in, true);
        m.key(c.in, false);
        char down[32], up[32];
        std::snprintf(down, sizeof down, "key %04X down", c.out);
        std::snprintf(up, sizeof up, "key %04X up", c.out);
        EXPECT_EQ(take(), (Log{down, up})) << "mode " << c.mode << " keysym " << std::hex << c.in;
    }
}

TEST_F(InputMapperTest, RepeatedPressesAndStrayReleasesAreDropped)
{
    // This release has no press before it, and the last one repeats a release already passed on;
    // of five events only two reach the simulator.
    mapper().key('a', false);
    mapper().key('a', true);
    mapper().key('a', true);
    mapper().key('a', false);
    mapper().key('a', false);
    EXPECT_EQ(take(), (Log{"key 0061 down", "key 0061 up"}));
}

TEST_F(InputMapperTest, HeldClickKeyFollowsTheLeftButtonAtTheLastPosition)
{
    serverConfig().keyswapMode = 3;
    mapper().pointer(10, 20, 0);
    // Drops the move to 10,20, so that the next expectation holds just the two button calls.
    take();
    mapper().key(kControlR, true);
    mapper().key(kControlR, false);
    EXPECT_EQ(take(), (Log{"button 0 down 10,20 x1", "button 0 up 10,20 x1"}));
}

TEST_F(InputMapperTest, AutoRepeatedHeldClickKeyIsReleasedByOneRelease)
{
    serverConfig().keyswapMode = 3;
    mapper().key(kMenu, true);
    mapper().key(kMenu, true);
    mapper().key(kMenu, true);
    mapper().key(kMenu, false);
    EXPECT_EQ(take(), (Log{"button 0 down 0,0 x1", "button 0 up 0,0 x1"}));
    // An event with no buttons gives only a move, which shows that the repeated presses left no
    // button held.
    mapper().pointer(5, 5, 0);
    EXPECT_EQ(take(), (Log{"move 5,5"}));

    // Two different held-click keys: the button stays down until both are up.
    mapper().key(kMenu, true);
    mapper().key(kControlR, true);
    mapper().key(kMenu, false);
    // The second key adds no press of its own, and releasing the first adds no release. The count
    // is x1 although the clock has not moved, because 5,5 is too far from the earlier click at
    // 0,0.
    EXPECT_EQ(take(), (Log{"button 0 down 5,5 x1"}));
    mapper().key(kControlR, false);
    EXPECT_EQ(take(), (Log{"button 0 up 5,5 x1"}));
}

TEST_F(InputMapperTest, ControlRIsAnOrdinaryKeyOutsideModeThree)
{
    serverConfig().keyswapMode = 1;
    mapper().key(kControlR, true);
    EXPECT_EQ(take(), (Log{"key FFE4 down"}));
}

TEST_F(InputMapperTest, ClickCountsRiseOnlyForNearbyQuickPressesOfOneButton)
{
    mapper().pointer(100, 100, 1);
    mapper().pointer(100, 100, 0);
    mapper().pointer(103, 97, 1); // 3 pixels away: a double click
    mapper().pointer(103, 97, 0);
    mapper().pointer(108, 97, 1); // 5 pixels away: a new click
    mapper().pointer(108, 97, 0);
    mapper().pointer(108, 97, 4); // another button: a new click
    mapper().pointer(108, 97, 0);
    // A button call comes before the move of the same event and already carries the new position.
    // Releases repeat the count of their press, and as they happen where the press did, they add
    // no move.
    EXPECT_EQ(take(), (Log{"button 0 down 100,100 x1", "move 100,100", "button 0 up 100,100 x1",
                          "button 0 down 103,97 x2", "move 103,97", "button 0 up 103,97 x2",
                          "button 0 down 108,97 x1", "move 108,97", "button 0 up 108,97 x1",
                          "button 2 down 108,97 x1", "button 2 up 108,97 x1"}));

    // The next press has the same button and place as the last one, so only the elapsed time can
    // make it x1 rather than x2.
    ManualClock::advance(std::chrono::milliseconds(500));
    mapper().pointer(108, 97, 4);
    EXPECT_EQ(take(), (Log{"button 2 down 108,97 x1"}));
}

TEST_F(InputMapperTest, ButtonsAreAppliedLeftRightMiddle)
{
    // Mask 7 is 1 + 2 + 4: bit 1 is button 0, bit 2 is button 1 and bit 4 is button 2. The calls
    // come in the order 0, 2, 1, not in bit order.
    mapper().pointer(0, 0, 7);
    EXPECT_EQ(take(), (Log{"button 0 down 0,0 x1", "button 2 down 0,0 x1", "button 1 down 0,0 x1", "move 0,0"}));
    serverConfig().ignoreMiddleMouse = true;
    // A separate mapper is needed, as the fixture's one still holds all three buttons and has
    // already moved to 0,0.
    InputMapper m(std::make_unique<RecordingInput>(&log));
    m.pointer(0, 0, 2);
    m.pointer(0, 0, 0);
    EXPECT_EQ(take(), (Log{"move 0,0"}));
}

TEST_F(InputMapperTest, WheelBitsScrollOncePerEventWithConfiguredAmounts)
{
    struct Case {
        uint8_t mask;
        bool fine, reverseV, reverseH;
        const char *expected;
    };
    // The amounts 3 and 30 come from settings this table leaves alone. In the last row, bit 64
    // scrolls by a positive amount, fine scrolling makes it 30 and the horizontal reversal turns
    // it into -30.
    const Case cases[] = {
        {8, false, false, false, "wheel 3 v"},    {16, false, false, false, "wheel -3 v"},
        {32, false, false, false, "wheel -3 h"},  {64, false, false, false, "wheel 3 h"},
        {8, false, true, false, "wheel -3 v"},    {32, false, false, true, "wheel 3 h"},
        {16, true, false, false, "wheel -30 v fine"}, {64, true, false, true, "wheel -30 h fine"},
    };
    for (const Case &c : cases) {
        serverConfig().fineScrolling = c.fine;
        serverConfig().reverseScrollVertical = c.reverseV;
        serverConfig().reverseScrollHorizontal = c.reverseH;
        InputMapper m(std::make_unique<RecordingInput>(&log));
        m.pointer(0, 0, c.mask);
        // Clearing a wheel bit must add nothing to the log, unlike the release of a button.
        m.pointer(0, 0, 0);
        EXPECT_EQ(take(), (Log{"move 0,0", c.expected})) << "mask " << int(c.mask);
    }
    serverConfig().fineScrolling = false;
    serverConfig().reverseScrollVertical = serverConfig().reverseScrollHorizontal = false;
    serverConfig().wheelLinesVertical = 5;
    mapper().pointer(0, 0, 8);
    // The same mask again scrolls again: wheel bits act on every event that carries them, not only
    // when they change.
    mapper().pointer(0, 0, 8);
    EXPECT_EQ(take(), (Log{"move 0,0", "wheel 5 v", "wheel 5 v"}));
}

// Where the PC's pointer is when a session begins is unknown: its first event moves it, to the origin
// too; after that only a changed position does.
TEST_F(InputMapperTest, TheFirstEventMovesEvenToTheOrigin)
{
    mapper().pointer(0, 0, 0);
    mapper().pointer(0, 0, 0);
    mapper().pointer(3, 0, 0);
    EXPECT_EQ(take(), (Log{"move 0,0", "move 3,0"}));
}

TEST_F(InputMapperTest, PositionsMapThroughTheResizeTarget)
{
    struct Case {
        int tw, th, sw, sh, x, y;
        const char *expected;
    };
    // The crop row adds half the size difference: (1600 - 1584) / 2 = 8, so 1 becomes 9. In the
    // letterboxed rows the scale is 1584 / 1920 = 0.825, the picture is 891 high and the bar above
    // it 146.5, so y 592 gives (592 - 146.5) / 0.825 = 540. For y 1183 the result is about 1256,
    // below the source, and is held at 1079.
    const Case cases[] = {
        {1584, 1184, 3168, 2368, 100, 50, "move 200,100"},    // source twice the target: letterbox inverse
        {1584, 1184, 792, 592, 200, 100, "move 100,50"},     // target twice the source: halved
        {1584, 1184, 1600, 1200, 1, 1, "move 9,9"},          // a little larger: centred crop
        {1584, 1184, 1920, 1080, 792, 592, "move 960,540"},  // letterboxed
        {1584, 1184, 1920, 1080, 1583, 1183, "move 1919,1079"}, // clamped into the source
        {1584, 1184, 1584, 1184, 3000, 7, "move 1583,7"},    // same size: only clamped
        {0, 0, 800, 600, 5000, 4000, "move 5000,4000"},      // no target: unchanged, unclamped
        {1584, 1184, 0, 0, 5000, 4000, "move 5000,4000"},    // no source size yet
    };
    for (const Case &c : cases) {
        serverConfig().resize.store({c.tw, c.th});
        InputMapper m(std::make_unique<RecordingInput>(&log));
        m.setSourceSize(c.sw, c.sh);
        m.pointer(uint16_t(c.x), uint16_t(c.y), 0);
        EXPECT_EQ(take(), (Log{c.expected})) << c.tw << "x" << c.th << " from " << c.sw << "x" << c.sh;
    }
}

TEST_F(InputMapperTest, GeometryReachesTheSimulatorAndIsReportedWithoutOne)
{
    mapper().setSimScale(1.5);
    mapper().setCaptureRect(-10, 0, 1910, 1200);
    EXPECT_EQ(take(), (Log{"scale 1.5", "rect -10,0,1910,1200"}));

    InputMapper none(nullptr);
    // Capture starts after construction, so the expected text covers just the three calls below.
    // Together they write the message once, and none of them may crash without a simulator.
    testing::internal::CaptureStderr();
    none.setSimScale(1.0);
    none.pointer(1, 1, 1);
    none.key('a', true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot find input simulator\n");
}
