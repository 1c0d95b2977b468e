// The Windows.Graphics.Capture backend on the stand-in's runtime: what it prints as it opens, every way
// opening fails, the damage it takes from the compositor's dirty regions, a resized monitor, the
// apartment, the one-second hold on reopening, and that it gives back every runtime object. The build
// check and the entry points are fixed once per process, so their branches are proven by the
// black-box tests; wgcSupportedAt takes the build as given.
#include "server/base/CaptureTarget.h"
#include "server/base/ServerConfig.h"
#include "server/platform/windows/WgcSource.h"
#include "tests/core/support/RectPrinting.h"
#include "tests/platform/windows/support/SourceFrames.h"
#include "tests/support/Ceiling.h"
#include "winshim/support/ScopedMachine.h"
#include "winshim/wgc/Apartment.h"
#include "winshim/wgc/RuntimeObject.h"

#include "winapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace Vymora;
using namespace sourcetest;
using winshim::Json;

namespace {

const char *const WgcOpenLine = "capturing 64x48 at 0,0 through Windows.Graphics.Capture\n";
const char *const OpenLineWithDamage =
    "capturing 64x48 at 0,0 through Windows.Graphics.Capture, with damage from the compositor\n";

class WgcSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = serverConfig();
        savedTarget = currentCaptureTarget();
        machine.setMonitors(Json::array({display(1, 0)}), {picture(1)});
    }

    void TearDown() override
    {
        serverConfig() = saved;
        setCurrentCaptureTarget(savedTarget);
        // Whatever a case did, everything it was handed went back and the thread left the apartment.
        EXPECT_EQ(winshim::liveRuntimeObjects(), 0);
        EXPECT_EQ(winshim::apartmentDepth(), 0);
    }

    void offerDirtyRegions(bool offered)
    {
        machine.edit([&](Json &m) { m["graphicsCapture"] = {{"dirtyRegions", offered}}; });
    }

    // Opens source, returning what it printed on standard output (standard error must stay quiet).
    std::string openQuietly(WgcSource &source)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(source.open());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        return testing::internal::GetCapturedStdout();
    }

    // Opens source with dirty regions on and takes its first frame.
    void openWithRegions(WgcSource &source)
    {
        offerDirtyRegions(true);
        EXPECT_EQ(openQuietly(source), OpenLineWithDamage);
        EXPECT_EQ(grabOnce(source).answer, ICaptureSource::Delivered);
    }

    ScopedMachine machine;
    ServerConfig saved;
    CaptureTarget savedTarget;
};

} // namespace

TEST_F(WgcSourceTest, OpensThePrimaryWithoutCursorOrBorderAndSaysWhereItsDamageComesFrom)
{
    for (bool offered : {false, true}) {
        SCOPED_TRACE(offered);
        offerDirtyRegions(offered);
        WgcSource source;
        EXPECT_EQ(openQuietly(source), offered ? OpenLineWithDamage : WgcOpenLine);
        EXPECT_STREQ(source.name(), "Windows.Graphics.Capture");
        EXPECT_NE(source.device(), nullptr);
        EXPECT_NE(source.context(), nullptr);
        const RECT rect = source.desktopRect();
        EXPECT_EQ(std::make_tuple(rect.left, rect.top, rect.right, rect.bottom), std::make_tuple(0, 0, W, H));
        int32_t w = 0, h = 0;
        source.size(w, h);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(W, H));
        // Opening again while open is a no-op.
        EXPECT_EQ(openQuietly(source), "");
        EXPECT_EQ(winshim::apartmentDepth(), 1);
    }
    const Json sessions = machine.observed()["captureSessions"];
    ASSERT_EQ(sessions.size(), 2u);
    for (const Json &session : sessions) {
        EXPECT_EQ(session["cursor"], false);
        EXPECT_EQ(session["border"], false);
    }
    EXPECT_FALSE(sessions[0].contains("dirtyRegionMode"));
    EXPECT_EQ(sessions[1]["dirtyRegionMode"], 0);
}

TEST_F(WgcSourceTest, EachWayOfFailingToOpenSaysWhyAndLeavesItClosed)
{
    struct Case {
        const char *api;
        Json fault;
        const char *err;
    } cases[] = {
        {"D3D11CreateDevice", {{"result", 0x887a0004}}, "D3D11CreateDevice failed: 0x887a0004\n"},
        {"CreateDirect3D11DeviceFromDXGIDevice",
         {{"result", 0x80004005}},
         "could not present the D3D device to the Windows Runtime\n"},
        {"RoGetActivationFactory", {{"result", 0x80040154}}, "no GraphicsCaptureItem factory\n"},
        {"CreateForMonitor", {{"result", 0x80070057}}, "CreateForMonitor failed: 0x80070057\n"},
        {"CreateFreeThreaded", {{"result", 0x8007000e}}, "CreateFreeThreaded failed: 0x8007000e\n"},
        {"StartCapture", {{"result", 0x80004005}}, "StartCapture failed\n"},
        // Silent: no line of its own.
        {"CreateCaptureSession", {{"result", 0x80004005}}, ""},
    };
    // The availability check runs before the faults, as it does once per process.
    ASSERT_TRUE(wgcAvailable());
    for (const Case &c : cases) {
        machine.edit([](Json &m) { m["faults"] = Json::object(); });
        machine.setFault(c.api, c.fault);
        WgcSource source;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(source.open()) << c.api;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.api;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.api;
        EXPECT_EQ(source.device(), nullptr) << c.api;
        EXPECT_EQ(source.context(), nullptr) << c.api;
        EXPECT_EQ(winshim::liveRuntimeObjects(), 0) << c.api;
        EXPECT_EQ(winshim::apartmentDepth(), 0) << c.api;
        EXPECT_EQ(grabOnce(source).answer, ICaptureSource::NothingNew) << c.api;
    }
    machine.edit([](Json &m) {
        m["faults"] = Json::object();
        m["monitors"][0]["attached"] = false;
    });
    WgcSource source;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(source.open());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no attached display found\n");
}

// The compositor's regions become the frame's damage, clipped to it; moves count at both ends; an
// empty list means the whole frame; without the mode the plugin is told nothing.
TEST_F(WgcSourceTest, DirtyRegionsBecomeTheFramesDamage)
{
    WgcSource source;
    openWithRegions(source);
    struct Case {
        const char *name;
        Json dirty;
        Json moves;
        std::vector<Rect> rects;
        bool fullFrame;
    } cases[] = {
        {"inside", Json::array({{3, 5, 20, 9}}), Json::array(), {{5, 3, 9, 20}}, false},
        {"beyond the edges", Json::array({{-4, -2, 10, 6}, {60, 40, 90, 70}}), Json::array(),
         {{0, 0, 6, 10}, {40, 60, 48, 64}}, false},
        {"empty or outside", Json::array({{5, 5, 5, 9}, {70, 0, 80, 10}}), Json::array(), {}, true},
        {"a move", Json::array(), Json::array({{0, 20, 10, 30, 18, 36}}), {{20, 0, 26, 8}, {30, 10, 36, 18}}, false},
        {"no regions", Json::array(), Json::array(), {}, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        machine.present(0, picture(int(i) + 2), c.dirty, c.moves);
        const Taken t = grabOnce(source);
        ASSERT_EQ(t.answer, ICaptureSource::Delivered);
        EXPECT_TRUE(t.grab.fresh);
        EXPECT_TRUE(t.grab.rectsValid);
        EXPECT_EQ(t.grab.fullFrame, c.fullFrame);
        EXPECT_FALSE(t.grab.noNewPixels);
        EXPECT_FALSE(t.grab.preScaled);
        EXPECT_EQ(t.grab.format, 87u);
        EXPECT_EQ(t.grab.rotation, 1u);
        EXPECT_NE(t.grab.texture, nullptr);
        EXPECT_EQ(t.grab.pixels, nullptr);
        EXPECT_EQ(sorted(t.rects), sorted(c.rects));
        EXPECT_EQ(t.grab.rects == nullptr, c.rects.empty());
    }
    // Nothing presented: nothing new.
    EXPECT_EQ(grabOnce(source).called, false);
}

TEST_F(WgcSourceTest, WithoutDirtyRegionsTheFramesCarryNoDamage)
{
    WgcSource source;
    EXPECT_EQ(openQuietly(source), WgcOpenLine);
    EXPECT_EQ(grabOnce(source).answer, ICaptureSource::Delivered);
    machine.present(0, picture(2), Json::array({{3, 5, 20, 9}}));
    const Taken t = grabOnce(source);
    ASSERT_EQ(t.answer, ICaptureSource::Delivered);
    EXPECT_FALSE(t.grab.rectsValid);
    EXPECT_FALSE(t.grab.fullFrame);
    EXPECT_TRUE(t.rects.empty());
}

// The pool has two buffers: frames that were not closed would stop the flow after the second.
TEST_F(WgcSourceTest, EveryFrameGoesBackToThePoolHoweverTheHandOverEnds)
{
    WgcSource source;
    EXPECT_EQ(openQuietly(source), WgcOpenLine);
    for (int i = 0; i < 6; ++i) {
        machine.present(0, picture(i), Json::array({{0, 0, 4, 4}}));
        const int32_t answer = source.grab([&](const Grab &) { return i % 2 == 0; });
        EXPECT_EQ(answer, i % 2 == 0 ? ICaptureSource::Delivered : ICaptureSource::NothingNew) << i;
    }
    machine.present(0, picture(9), Json::array({{0, 0, 4, 4}}));
    EXPECT_THROW(source.grab({}), std::bad_function_call);
    machine.present(0, picture(10), Json::array({{0, 0, 4, 4}}));
    EXPECT_EQ(grabOnce(source).answer, ICaptureSource::Delivered);
    const Json counts = machine.observed()["monitors"]["\\\\.\\DISPLAY1"];
    // The first frame brought the whole monitor and the first present together.
    EXPECT_EQ(counts["frames"], 8);
}

// The frame that brings a new size is the only one a still screen brings: the source starts over on the
// new size, whose first frame is the whole picture, and needs neither another present nor the display
// check, which may find nothing changed (the monitor turned back to the rectangle the check last saw).
// The log says why the capture opened again, as the display check would have.
TEST_F(WgcSourceTest, AMonitorOfANewSizeIsServedWholeOnAStillScreen)
{
    WgcSource source;
    EXPECT_EQ(openQuietly(source), WgcOpenLine);
    EXPECT_EQ(grabOnce(source).answer, ICaptureSource::Delivered);
    const std::vector<std::pair<int, bool>> turns = {{2, false}, {1, true}, {4, true}, {1, false}};
    for (size_t i = 0; i < turns.size(); ++i) {
        const int rotation = turns[i].first;
        const bool upright = rotation == 1 || rotation == 3;
        const int width = upright ? W : H, height = upright ? H : W;
        machine.setMonitors(Json::array({display(1, 0, rotation)}), {picture(int(i) + 2, width, height)});
        testing::internal::CaptureStdout();
        EXPECT_FALSE(grabOnce(source).called) << i;
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "display changed: " + size + " at 0,0\ncapturing " + size +
                                                              " at 0,0 through Windows.Graphics.Capture\n")
            << i;
        if (turns[i].second) {
            EXPECT_FALSE(source.pollDisplayChange()) << i;
        }
        const Taken t = grabOnce(source);
        ASSERT_EQ(t.answer, ICaptureSource::Delivered) << i;
        EXPECT_EQ(std::make_pair(t.grab.width, t.grab.height), std::make_pair(width, height)) << i;
        EXPECT_TRUE(t.grab.fullFrame || !t.grab.rectsValid) << i;
        EXPECT_EQ(source.desktopRect().right, width) << i;
    }
}

TEST_F(WgcSourceTest, AnotherDisplayOrRectangleReopensOnIt)
{
    machine.setMonitors(Json::array({display(1, 0), display(2, W)}), {picture(1), picture(2)});
    WgcSource source;
    EXPECT_EQ(openQuietly(source), WgcOpenLine);
    EXPECT_FALSE(source.pollDisplayChange());

    CaptureTarget named;
    named.primary = false;
    named.deviceName = u"\\\\.\\DISPLAY2";
    setCurrentCaptureTarget(named);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(source.pollDisplayChange());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "display changed: 64x48 at 64,0\ncapturing 64x48 at 64,0 through Windows.Graphics.Capture\n");
    EXPECT_EQ(source.desktopRect().left, W);
    EXPECT_EQ(grabOnce(source).answer, ICaptureSource::Delivered);
    EXPECT_FALSE(source.pollDisplayChange());
    EXPECT_EQ(winshim::apartmentDepth(), 1);
}

// A thread already in a single-threaded apartment still reaches the runtime, and is not made to leave
// an apartment it did not enter.
TEST_F(WgcSourceTest, AThreadInTheOtherKindOfApartmentStillCaptures)
{
    machine.setFault("RoInitialize", {{"result", 0x80010106}});
    WgcSource source;
    EXPECT_EQ(openQuietly(source), WgcOpenLine);
    EXPECT_EQ(winshim::apartmentDepth(), 0);
    EXPECT_EQ(grabOnce(source).answer, ICaptureSource::Delivered);
}

TEST_F(WgcSourceTest, AGrabOpensAClosedSourceButAfterAFailureOnlyOnceASecond)
{
    machine.edit([](Json &m) { m["countCalls"] = Json::array({"D3D11CreateDevice", "StartCapture"}); });
    WgcSource source;
    testing::internal::CaptureStdout();
    // The grab that opens it hands nothing over: the plugin has no device for the frame until it returns.
    const Taken opening = grabOnce(source);
    EXPECT_EQ(opening.answer, ICaptureSource::NothingNew);
    EXPECT_FALSE(opening.called);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), WgcOpenLine);
    EXPECT_EQ(grabOnce(source).answer, ICaptureSource::Delivered);

    // The display moves while StartCapture keeps failing.
    machine.setFault("StartCapture", {{"result", 0x80004005}});
    machine.edit([](Json &m) { m["monitors"][0]["height"] = 40; });
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(source.pollDisplayChange());
    // Grabs until StartCapture has failed twice (the counts reach the file a little late, so a
    // third try may come too), however long a loaded machine takes over it.
    const auto start = std::chrono::steady_clock::now();
    const auto started = [&] { return winshim::intOf(machine.observed()["calls"]["StartCapture"]); };
    while (started() < 3 && std::chrono::steady_clock::now() - start < kWaitCeiling) {
        EXPECT_EQ(grabOnce(source).answer, ICaptureSource::NothingNew);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    const auto lasted = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    testing::internal::GetCapturedStdout();
    // A try at once and then once a second: never more tries than whole seconds passed, and the first.
    const std::string err = testing::internal::GetCapturedStderr();
    const int tries = int(std::count(err.begin(), err.end(), '\n'));
    EXPECT_GE(tries, 2);
    EXPECT_LE(tries, int(lasted.count()) + 1);
    std::string lines;
    for (int i = 0; i < tries; ++i)
        lines += "StartCapture failed\n";
    EXPECT_EQ(err, lines);
    EXPECT_EQ(machine.observed()["calls"]["StartCapture"], tries + 1);

    machine.edit([](Json &m) { m["faults"] = Json::object(); });
    testing::internal::CaptureStdout();
    Taken t;
    for (int i = 0; i < 100 && !t.called; ++i) {
        t = grabOnce(source);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "capturing 64x40 at 0,0 through Windows.Graphics.Capture\n");
    EXPECT_EQ(t.answer, ICaptureSource::Delivered);
    EXPECT_EQ(t.grab.height, 40);
    EXPECT_EQ(machine.observed()["calls"]["D3D11CreateDevice"], tries + 2);
}

TEST_F(WgcSourceTest, SupportNeedsABuildAbove18361AndTheSessionsWord)
{
    machine.edit([](Json &m) { m["countCalls"] = Json::array({"RoInitialize", "IsSupported"}); });
    EXPECT_FALSE(wgcSupportedAt(18361));
    EXPECT_FALSE(wgcSupportedAt(0));
    EXPECT_TRUE(machine.observed()["calls"].is_null());
    EXPECT_TRUE(wgcSupportedAt(18362));
    machine.edit([](Json &m) { m["graphicsCapture"] = {{"supported", false}}; });
    EXPECT_FALSE(wgcSupportedAt(22631));
    machine.edit([](Json &m) { m["graphicsCapture"] = Json::object(); });
    machine.setFault("IsSupported", {{"result", 0x80004005}});
    EXPECT_FALSE(wgcSupportedAt(22631));
    machine.setFault("RoInitialize", {{"result", 0x80004005}});
    EXPECT_FALSE(wgcSupportedAt(22631));
    const Json calls = machine.observed()["calls"];
    EXPECT_EQ(calls["RoInitialize"], 4);
    EXPECT_EQ(calls["IsSupported"], 3);
}
