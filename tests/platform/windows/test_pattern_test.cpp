#include "server/base/ServerConfig.h"
#include "server/platform/CaptureFactory.h"
#include "server/platform/windows/TestPatternCapture.h"
#include "server/platform/windows/WinCapture.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

using namespace Vymora;
using namespace std::chrono_literals;

namespace {

uint32_t pixelAt(const Image &img, int32_t x, int32_t y)
{
    uint32_t v;
    std::memcpy(&v, img.row(y) + size_t(x) * 4, 4);
    return v;
}

std::vector<Rect> damageOf(TestPatternCapture &capture)
{
    DamageRegion region;
    capture.takeDamage(region);
    return region.rects;
}

} // namespace

TEST(TestPatternTest, DrawsTheKnownPixelsAtTheDefaultSize)
{
    serverConfig().testPattern = true;
    testing::internal::CaptureStdout();
    std::unique_ptr<SysCapture> capture = createCapture();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "loaded test pattern: 800x600\n");
    ASSERT_NE(capture, nullptr);
    ASSERT_TRUE(capture->start());
    int32_t w = 0, h = 0;
    capture->frameSize(w, h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);

    Image frame;
    ASSERT_TRUE(capture->grabFrame(frame));
    ASSERT_EQ(frame.width, 800);
    ASSERT_EQ(frame.height, 600);
    EXPECT_EQ(frame.format, nativePixelFormat());
    const struct {
        int32_t x, y;
        uint32_t colour;
    } known[] = {
        {20, 4, 0xFF101010},  // grey ramp, value 2 * 255 / 31
        {232, 12, 0xFFEE0000}, // red ramp, 29 * 255 / 31
        {100, 20, 0xFF006200}, // green ramp, 12 * 255 / 31
        {0, 28, 0xFF000000},   // blue ramp at its start
        {130, 50, 0xFF00FF00}, // second cell: green
        {50, 130, 0xFF0000FF}, // first cell of the second row: number 10, blue
        {5, 45, 0xFFC8C8C8},   // cell edge, light checker square
    };
    for (const auto &k : known)
        EXPECT_EQ(pixelAt(frame, k.x, k.y), k.colour) << k.x << "," << k.y;

    int32_t px = 0, py = 0;
    EXPECT_TRUE(capture->pointerPos(px, py));
    EXPECT_EQ(px, 400);
    EXPECT_EQ(py, 300);
    int32_t l, t, r, b;
    capture->screenRect(l, t, r, b);
    EXPECT_EQ(Rect({t, l, b, r}), Rect({0, 0, 600, 800}));
    MoveList moves;
    moves.count = 3;
    moves.moves[0].dx = 7;
    capture->takeMoves(moves);
    EXPECT_EQ(moves.count, 0);
    EXPECT_EQ(moves.moves[0].dx, 0);
}

TEST(TestPatternTest, ReportsTheWholeFrameOncePerTick)
{
    const std::vector<Rect> whole{Rect{0, 0, 120, 160}};
    TestPatternCapture capture(160, 120, ManualClock::now);
    // Not drawn yet: the whole frame is new.
    EXPECT_EQ(damageOf(capture), whole);
    ASSERT_TRUE(capture.start());
    // Freshly drawn at start: nothing to report until the first tick.
    EXPECT_TRUE(damageOf(capture).empty());
    ManualClock::advance(99ms);
    EXPECT_TRUE(damageOf(capture).empty());
    EXPECT_EQ(capture.currentPhase(), 0);

    ManualClock::advance(1ms);
    EXPECT_EQ(damageOf(capture), whole);
    EXPECT_EQ(capture.currentPhase(), 1);
    // Until the grab draws the new phase every call reports the frame again, then nothing.
    EXPECT_EQ(damageOf(capture), whole);
    Image frame;
    ASSERT_TRUE(capture.grabFrame(frame));
    EXPECT_TRUE(damageOf(capture).empty());
}

TEST(TestPatternTest, EqualPhasesDrawIdenticalFramesAndTheCheckerScrolls)
{
    TestPatternCapture a(320, 240, ManualClock::now), b(320, 240, ManualClock::now);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    Image fa, fb;
    ASSERT_TRUE(a.grabFrame(fa));
    ASSERT_TRUE(b.grabFrame(fb));
    EXPECT_EQ(fa.pixels, fb.pixels);

    ManualClock::advance(100ms);
    EXPECT_FALSE(damageOf(a).empty());
    ASSERT_TRUE(a.grabFrame(fa));
    EXPECT_NE(fa.pixels, fb.pixels);
    // The checker moved by one pixel: the cell-edge pixel at (31, 85) turns from dark to light.
    EXPECT_EQ(pixelAt(fb, 31, 85), 0xFF323232u);
    EXPECT_EQ(pixelAt(fa, 31, 85), 0xFFC8C8C8u);
}

// The picture is redrawn, and copied into frames that hold an older phase, only where the checker
// moved: every such frame must still equal a picture drawn whole at the same phase.
TEST(TestPatternTest, FramesBroughtUpToDateInPartEqualAPictureDrawnWhole)
{
    TestPatternCapture moving(300, 200, ManualClock::now), reference(300, 200, ManualClock::now);
    ASSERT_TRUE(moving.start());
    Image atStart, atThree, everyGrab;
    ASSERT_TRUE(moving.grabFrame(atStart));
    ASSERT_TRUE(moving.grabFrame(everyGrab));
    const int grabbedAt[] = {1, 2, 3, 6, 10};
    for (int step = 1; step <= 10; ++step) {
        ManualClock::advance(100ms);
        damageOf(moving);
        damageOf(reference);
        ASSERT_EQ(moving.currentPhase(), step);
        ASSERT_EQ(reference.currentPhase(), step);
        if (std::find(std::begin(grabbedAt), std::end(grabbedAt), step) != std::end(grabbedAt)) {
            ASSERT_TRUE(moving.grabFrame(everyGrab));
        }
        if (step == 3) {
            ASSERT_TRUE(moving.grabFrame(atThree));
        }
    }
    ASSERT_TRUE(moving.grabFrame(atThree));
    ASSERT_TRUE(moving.grabFrame(atStart));
    // Never started: drawn whole at the phase it reached.
    Image whole;
    ASSERT_TRUE(reference.grabFrame(whole));
    EXPECT_EQ(everyGrab.pixels, whole.pixels) << "redrawn in steps of 1, 3 and 4";
    EXPECT_EQ(atThree.pixels, whole.pixels) << "copied over 7 steps";
    EXPECT_EQ(atStart.pixels, whole.pixels) << "copied whole after 10 steps";
}

TEST(TestPatternTest, GrabRegionClipsToTheFrameAndTheOutput)
{
    TestPatternCapture capture(200, 100);
    ASSERT_TRUE(capture.start());
    Image frame;
    ASSERT_TRUE(capture.grabFrame(frame));

    const struct {
        Rect rect;
        int32_t outW, outH;
        bool ok;
        Rect copied; // frame area that lands at the output's top-left corner
    } cases[] = {
        {{10, 20, 30, 50}, 30, 20, true, {10, 20, 30, 50}},
        {{-5, -8, 10, 12}, 20, 15, true, {0, 0, 10, 12}},
        {{90, 190, 130, 230}, 40, 40, true, {90, 190, 100, 200}},
        {{10, 20, 30, 50}, 8, 4, true, {10, 20, 14, 28}},
        {{100, 0, 120, 10}, 10, 20, false, {}},
        {{-20, -20, 0, 0}, 20, 20, false, {}},
        {{10, 10, 20, 20}, 0, 0, false, {}},
    };
    for (const auto &c : cases) {
        Image out;
        if (c.outW > 0)
            out.allocate(c.outW, c.outH, nativePixelFormat());
        if (!out.pixels.empty())
            std::memset(out.pixels.data(), 0xAB, out.pixels.size());
        ASSERT_EQ(capture.grabRegion(c.rect, out), c.ok) << c.rect.top << "," << c.rect.left;
        if (!c.ok)
            continue;
        for (int32_t y = 0; y < c.copied.height(); ++y)
            for (int32_t x = 0; x < c.copied.width(); ++x)
                ASSERT_EQ(pixelAt(out, x, y), pixelAt(frame, c.copied.left + x, c.copied.top + y));
        if (c.copied.width() < out.width) {
            EXPECT_EQ(pixelAt(out, c.copied.width(), 0), 0xABABABABu);
        }
    }
}

TEST(CaptureFactoryTest, WithoutTheTestPatternMakesTheDesktopCaptureUnstarted)
{
    serverConfig().testPattern = false;
    testing::internal::CaptureStdout();
    std::unique_ptr<SysCapture> capture = createCapture();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(capture, nullptr);
    EXPECT_NE(dynamic_cast<WinCapture *>(capture.get()), nullptr);
    EXPECT_EQ(out, "loaded plugin: VyWinCapture\n");
}
