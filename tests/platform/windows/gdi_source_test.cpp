// The GDI capture backend on the simulated machine: the copy plan for each kind of scale target, the
// pictures it hands over (exact crops and copies, zero letterbox bars), its pace while the desktop is
// idle, failures that hold the next attempt back for a second, and display changes. Then the capture
// plugin over it, where a pre-scaled frame wrapped in place must never be read after the backend let
// its buffer go (the sanitizers watch).
#include "server/base/CaptureTarget.h"
#include "server/base/DamageRegion.h"
#include "server/base/ServerConfig.h"
#include "server/platform/windows/CaptureSourceChooser.h"
#include "server/platform/windows/GdiSource.h"
#include "server/platform/windows/WinCapture.h"
#include "tests/support/Ceiling.h"
#include "tests/platform/windows/support/SourceFrames.h"
#include "winshim/support/ScopedMachine.h"

#include "winapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Vymora;
using winshim::Json;

namespace {

using sourcetest::countOf;

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> pictureOf(int width, int height, int seed)
{
    std::vector<uint8_t> bytes(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 29 + (i >> 7) * 13 + size_t(seed) * 71);
    return bytes;
}

// The part (x, y, width, height) of a picture pictureWidth pixels wide.
std::vector<uint8_t> cut(const std::vector<uint8_t> &picture, int pictureWidth, int x, int y, int width, int height)
{
    std::vector<uint8_t> out;
    for (int row = y; row < y + height; ++row) {
        const auto from = picture.begin() + (ptrdiff_t(row) * pictureWidth + x) * 4;
        out.insert(out.end(), from, from + ptrdiff_t(width) * 4);
    }
    return out;
}

// What one grab handed over.
struct Handed {
    int32_t answer = ICaptureSource::NothingNew;
    int32_t width = 0;
    int32_t height = 0;
    bool preScaled = false;
    std::vector<uint8_t> pixels;
    // How long the grab took, its copy included.
    Clock::duration took{};
};

class GdiSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = serverConfig();
        savedTarget = currentCaptureTarget();
        setCurrentCaptureTarget(CaptureTarget{});
        setScreen(80, 60, 0, 0, 1);
    }

    void TearDown() override
    {
        setCaptureSourceMaker({});
        serverConfig() = saved;
        setCurrentCaptureTarget(savedTarget);
    }

    void setScreen(int width, int height, int x, int y, int seed)
    {
        picture = pictureOf(width, height, seed);
        Json m = ScopedMachine::monitor("\\\\.\\DISPLAY1", x, y, width, height);
        m["primary"] = true;
        m["framebuffer"] = "screen.raw";
        machine.setMonitors(Json::array({m}), {picture});
    }

    static Handed grabOnce(GdiSource &source)
    {
        Handed h;
        const auto started = Clock::now();
        h.answer = source.grab([&](const Grab &g) {
            h.width = g.width;
            h.height = g.height;
            h.preScaled = g.preScaled;
            h.pixels.assign(g.pixels, g.pixels + g.stride * g.height);
            return true;
        });
        h.took = Clock::now() - started;
        return h;
    }

    // Grabs until the paced source delivers; the ceiling is a safety net.
    static Handed nextFrame(GdiSource &source, std::chrono::milliseconds within = kWaitCeiling)
    {
        const auto deadline = Clock::now() + within;
        Handed h = grabOnce(source);
        while (h.answer != ICaptureSource::Delivered && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            h = grabOnce(source);
        }
        return h;
    }

    std::unique_ptr<GdiSource> opened()
    {
        auto source = std::make_unique<GdiSource>();
        testing::internal::CaptureStdout();
        const bool open = source->open();
        openLine = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(open);
        return source;
    }

    ScopedMachine machine;
    ServerConfig saved;
    CaptureTarget savedTarget;
    std::vector<uint8_t> picture;
    std::string openLine;
};

} // namespace

TEST(GdiFitPlan, KeepsCropsAndShrinksButNeverEnlarges)
{
    struct Case {
        int32_t width, height, targetWidth, targetHeight;
        GdiFitPlan plan;
    } cases[] = {
        // A target equal to the display is still a stretch, so the frame counts as pre-scaled.
        {1584, 1184, 1584, 1184, {true, 0, 0, 1584, 1184, 0, 0, 1584, 1184, COLORONCOLOR}},
        {1600, 1200, 1584, 1184, {true, 8, 8, 1584, 1184, 0, 0, 1584, 1184, COLORONCOLOR}},
        {1590, 1200, 1584, 1184, {true, 3, 8, 1584, 1184, 0, 0, 1584, 1184, COLORONCOLOR}},
        // 32 pixels too many is still a crop; 33 a letterbox.
        {1616, 1216, 1584, 1184, {true, 16, 16, 1584, 1184, 0, 0, 1584, 1184, COLORONCOLOR}},
        {1617, 1216, 1584, 1184, {true, 0, 0, 1617, 1216, 5, 0, 1574, 1184, HALFTONE}},
        {1920, 1080, 1584, 1184, {true, 0, 0, 1920, 1080, 0, 146, 1584, 891, HALFTONE}},
        // A display that fits one way is letterboxed the other way at its own size.
        {1584, 1100, 1584, 1184, {true, 0, 0, 1584, 1100, 0, 42, 1584, 1100, HALFTONE}},
        // Doubling and enlarging are the plugin's.
        {1280, 720, 1584, 1184, {}},
        {792, 592, 1584, 1184, {}},
        // No target, or no display.
        {1920, 1080, 0, 1184, {}},
        {1920, 1080, 1584, -1, {}},
        {0, 1080, 1584, 1184, {}},
    };
    for (const Case &c : cases) {
        const GdiFitPlan p = GdiSource::fitPlan(c.width, c.height, c.targetWidth, c.targetHeight);
        const std::string at = std::to_string(c.width) + "x" + std::to_string(c.height);
        EXPECT_EQ(p.stretch, c.plan.stretch) << at;
        if (!p.stretch || !c.plan.stretch)
            continue;
        EXPECT_EQ((std::vector<int32_t>{p.sourceX, p.sourceY, p.sourceWidth, p.sourceHeight, p.destX, p.destY,
                                        p.destWidth, p.destHeight, p.mode}),
                  (std::vector<int32_t>{c.plan.sourceX, c.plan.sourceY, c.plan.sourceWidth, c.plan.sourceHeight,
                                        c.plan.destX, c.plan.destY, c.plan.destWidth, c.plan.destHeight,
                                        c.plan.mode}))
            << at;
    }
}

TEST_F(GdiSourceTest, CopiesTheDisplayWholeOrCroppedExactly)
{
    setScreen(80, 60, 30, 20, 1);
    std::unique_ptr<GdiSource> source = opened();
    EXPECT_EQ(openLine, "capturing 80x60 at 30,20 through GDI\n");
    int32_t w = 0, h = 0;
    source->size(w, h);
    EXPECT_EQ(w, 80);
    EXPECT_EQ(h, 60);
    Handed whole = nextFrame(*source);
    ASSERT_EQ(whole.answer, ICaptureSource::Delivered);
    EXPECT_FALSE(whole.preScaled);
    EXPECT_EQ(whole.pixels, picture);

    source->setScaleTarget(64, 44);
    Handed crop = nextFrame(*source);
    ASSERT_EQ(crop.answer, ICaptureSource::Delivered);
    EXPECT_TRUE(crop.preScaled);
    EXPECT_EQ(crop.width, 64);
    EXPECT_EQ(crop.pixels, cut(picture, 80, 8, 8, 64, 44));
    // The size stays the display's.
    source->size(w, h);
    EXPECT_EQ(w, 80);

    source->setScaleTarget(80, 60);
    Handed same = nextFrame(*source);
    EXPECT_TRUE(same.preScaled);
    EXPECT_EQ(same.pixels, picture);
    EXPECT_EQ(machine.observed()["monitors"]["\\\\.\\DISPLAY1"]["blits"], 3);
}

TEST_F(GdiSourceTest, ALetterboxHasZeroBars)
{
    setScreen(96, 54, 0, 0, 2);
    std::unique_ptr<GdiSource> source = opened();
    source->setScaleTarget(80, 60);
    const Handed h = nextFrame(*source);
    ASSERT_EQ(h.answer, ICaptureSource::Delivered);
    EXPECT_TRUE(h.preScaled);
    ASSERT_EQ(h.pixels.size(), size_t(80 * 60 * 4));
    const std::vector<uint8_t> bar(size_t(80 * 7 * 4), 0);
    EXPECT_EQ(cut(h.pixels, 80, 0, 0, 80, 7), bar);
    EXPECT_EQ(cut(h.pixels, 80, 0, 52, 80, 8), std::vector<uint8_t>(size_t(80 * 8 * 4), 0));
    EXPECT_NE(cut(h.pixels, 80, 0, 7, 80, 1), std::vector<uint8_t>(size_t(80 * 4), 0));
}

TEST_F(GdiSourceTest, AnIdleDesktopSlowsTheCopiesUntilTheFirstChange)
{
    std::unique_ptr<GdiSource> source = opened();
    // The quick pace is as slow as the copies themselves: every copy here is a delivered grab.
    Clock::duration slowest{};
    const auto delivered = [&] {
        const Handed h = nextFrame(*source);
        slowest = std::max(slowest, h.took);
        return h.answer == ICaptureSource::Delivered;
    };
    ASSERT_TRUE(delivered());
    for (int i = 0; i < 11; ++i)
        source->noteDamage(false);
    ASSERT_TRUE(delivered());
    auto last = Clock::now();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(delivered());
        const auto now = Clock::now();
        EXPECT_GE(now - last, std::chrono::milliseconds(40)) << i;
        last = now;
    }
    source->noteDamage(true);
    ASSERT_TRUE(delivered()); // the copy already due at the slow pace
    const auto pause = std::chrono::milliseconds(25);
    if (slowest >= pause)
        GTEST_SKIP() << "a copy took " << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()
                     << " ms here (under emulation or heavy load): the quick pace is then no quicker than the "
                        "wait below";
    // Back at the quick pace, the next copy is due well before the slow pace's 50 ms. A wait only
    // ever runs long, so a loaded machine cannot fail this.
    std::this_thread::sleep_for(pause);
    EXPECT_EQ(grabOnce(*source).answer, ICaptureSource::Delivered);
}

TEST_F(GdiSourceTest, AFailedBlitReopensAndHoldsTheNextAttemptBackASecond)
{
    std::unique_ptr<GdiSource> source = opened();
    ASSERT_EQ(nextFrame(*source).answer, ICaptureSource::Delivered);
    const uint64_t generation = source->pixelsGeneration();
    machine.edit([](Json &m) { m["countCalls"] = Json::array({"BitBlt"}); });
    machine.setFault("BitBlt", {{"lastError", 6}});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Grabs until the blit has failed twice, however long a loaded machine takes over it.
    const auto began = Clock::now();
    const auto blits = [&] { return winshim::intOf(machine.observed()["calls"]["BitBlt"]); };
    int delivered = 0;
    while (blits() < 2 && Clock::now() - began < kWaitCeiling) {
        delivered += grabOnce(*source).answer == ICaptureSource::Delivered;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto lasted = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(delivered, 0);
    // Tried at once and then once a second: never more failures than whole seconds passed, and the first.
    const int failures = int(countOf(err, "blit off the screen failed: 6\n"));
    EXPECT_EQ(failures, 2) << err;
    EXPECT_LE(failures, int(lasted.count()) + 1) << err;
    EXPECT_EQ(countOf(out, "capturing 80x60 at 0,0 through GDI\n"), 2) << out;
    // The DIB the last frame lay in is gone.
    EXPECT_NE(source->pixelsGeneration(), generation);

    machine.edit([](Json &m) { m["faults"] = Json::object(); });
    const Handed back = nextFrame(*source);
    EXPECT_EQ(back.answer, ICaptureSource::Delivered);
    EXPECT_EQ(back.pixels, picture);
}

TEST_F(GdiSourceTest, ADibThatCannotBeMadeIsTriedAgainASecondLater)
{
    std::unique_ptr<GdiSource> source = opened();
    machine.setFault("CreateDIBSection", {{"lastError", 8}});
    source->setScaleTarget(64, 44);
    testing::internal::CaptureStderr();
    const auto began = Clock::now();
    int delivered = 0;
    while (Clock::now() - began < std::chrono::milliseconds(600)) {
        delivered += grabOnce(*source).answer == ICaptureSource::Delivered;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(err, "CreateDIBSection failed for 64x44\n");
    machine.edit([](Json &m) { m["faults"] = Json::object(); });
    EXPECT_EQ(nextFrame(*source).pixels, cut(picture, 80, 8, 8, 64, 44));
}

TEST_F(GdiSourceTest, OpenFailuresSayWhatFailed)
{
    struct Case {
        const char *fault;
        const char *line;
    } cases[] = {
        {"GetDC", "could not get the screen DC\n"},
        {"CreateCompatibleDC", "CreateCompatibleDC failed\n"},
        {"CreateDIBSection", "CreateDIBSection failed for 80x60\n"},
    };
    for (const Case &c : cases) {
        machine.edit([](Json &m) { m["faults"] = Json::object(); });
        machine.setFault(c.fault, {{"lastError", 5}});
        GdiSource source;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(source.open()) << c.fault;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
    machine.edit([](Json &m) {
        m["faults"] = Json::object();
        m["monitors"][0]["attached"] = false;
    });
    GdiSource source;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(source.open());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no attached display found\n");
    // Closed, it tries to open once, then holds back.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(grabOnce(source).answer, ICaptureSource::NothingNew);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no attached display found\n");
}

TEST_F(GdiSourceTest, ADisplayChangeTakesTheNewRectangleAndDropsTheDib)
{
    std::unique_ptr<GdiSource> source = opened();
    ASSERT_EQ(nextFrame(*source).answer, ICaptureSource::Delivered);
    EXPECT_FALSE(source->pollDisplayChange());
    const uint64_t generation = source->pixelsGeneration();
    setScreen(96, 54, 80, 0, 3);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(source->pollDisplayChange());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "display changed: 96x54 at 80,0\n");
    EXPECT_NE(source->pixelsGeneration(), generation);
    EXPECT_FALSE(source->pollDisplayChange());
    const RECT r = source->desktopRect();
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{80, 0, 176, 54}));
    const Handed h = nextFrame(*source);
    EXPECT_EQ(h.width, 96);
    EXPECT_EQ(h.pixels, picture);
}

// The plugin over a GDI backend that scales while it copies: its frames wrap the DIB in place.
class GdiCaptureTest : public GdiSourceTest {
protected:
    void SetUp() override
    {
        GdiSourceTest::SetUp();
        ServerConfig &config = serverConfig();
        config.resize.store({64, 44});
        config.hideCaptureCursor = true;
        config.virtualCursor = false;
        config.profile = false;
        setCaptureSourceMaker([] { return openSource(std::make_unique<GdiSource>()); });
        testing::internal::CaptureStdout();
        capture = std::make_unique<WinCapture>();
        started = capture->start();
        testing::internal::GetCapturedStdout();
    }

    void TearDown() override
    {
        capture.reset();
        GdiSourceTest::TearDown();
    }

    // One capture cycle as the capture hub runs it: the damage, then the frame.
    bool cycle(Image &out)
    {
        DamageRegion region;
        capture->takeDamage(region);
        return capture->grabFrame(out);
    }

    // Cycles about every 5 ms for the time given; the last frame handed out.
    std::vector<uint8_t> cyclesFor(std::chrono::milliseconds span)
    {
        std::vector<uint8_t> last;
        const auto end = Clock::now() + span;
        while (Clock::now() < end) {
            Image out;
            if (cycle(out))
                last.assign(out.data(), out.data() + out.byteCount());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return last;
    }

    std::unique_ptr<WinCapture> capture;
    bool started = false;
};

TEST_F(GdiCaptureTest, AFailedBlitLeavesNoWrapOfTheFreedDib)
{
    ASSERT_TRUE(started);
    EXPECT_EQ(cyclesFor(std::chrono::milliseconds(50)), cut(picture, 80, 8, 8, 64, 44));
    machine.setFault("BitBlt", {{"lastError", 6}});
    machine.setFault("StretchBlt", {{"lastError", 6}});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    cyclesFor(std::chrono::milliseconds(300));
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "blit off the screen failed: 6\n");
    setScreen(80, 60, 0, 0, 4);
    machine.edit([](Json &m) { m["faults"] = Json::object(); });
    testing::internal::CaptureStdout();
    EXPECT_EQ(cyclesFor(std::chrono::milliseconds(1200)), cut(picture, 80, 8, 8, 64, 44));
    testing::internal::GetCapturedStdout();
}

TEST_F(GdiCaptureTest, ADisplayChangeLeavesNoWrapOfTheFreedDib)
{
    ASSERT_TRUE(started);
    // Unchanged cycles slow the source to 50 ms, so that cycles run without a new frame after the change.
    cyclesFor(std::chrono::milliseconds(300));
    // Right after a copy the next one is 50 ms away.
    const Json blits = machine.observed()["monitors"]["\\\\.\\DISPLAY1"]["blits"];
    Image frame;
    while (machine.observed()["monitors"]["\\\\.\\DISPLAY1"]["blits"] == blits)
        cycle(frame);
    setScreen(80, 60, 100, 0, 5);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(capture->checkDisplayChange());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("display changed: 80x60 at 100,0\n"), std::string::npos) << out;
    EXPECT_EQ(cyclesFor(std::chrono::milliseconds(200)), cut(picture, 80, 8, 8, 64, 44));
}
