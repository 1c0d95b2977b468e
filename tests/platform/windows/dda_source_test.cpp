// The Desktop Duplication backend on the stand-in's monitors: which output it opens, every way opening
// fails, the damage it reports for presents, pointer moves and accumulated frames, and its reopening.
#include "server/base/CaptureTarget.h"
#include "server/base/ServerConfig.h"
#include "server/platform/windows/DdaSource.h"
#include "tests/core/support/RectPrinting.h"
#include "tests/platform/windows/support/SourceFrames.h"
#include "tests/support/Wait.h"
#include "winshim/support/ScopedMachine.h"

#include "winapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace Vymora;
using namespace sourcetest;
using winshim::Json;

namespace {

// Grabs until a frame comes (the stand-in's first frame may take a poll or two).
Taken grabFrame(DdaSource &source)
{
    // Each pass overwrites t, so the caller gets the last answer. After fifty grabs without a
    // callback, t comes back with called still false, so a test that needs a frame has to check
    // called or the answer.
    Taken t;
    for (int i = 0; i < 50 && !t.called; ++i)
        t = grabOnce(source);
    return t;
}

// Keeps the shared settings and capture target from leaking between tests: SetUp copies both, a
// test may change them freely, and TearDown writes them back. The machine is a member, so a test
// starts with a fresh one that outlives TearDown.
class DdaSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = serverConfig();
        savedTarget = currentCaptureTarget();
        serverConfig().hardwareDirtyRects = true;
    }

    void TearDown() override
    {
        serverConfig() = saved;
        setCurrentCaptureTarget(savedTarget);
    }

    // The second monitor begins at x = W, to the right of the first, so the line printed on
    // opening tells which was chosen: 0,0 or 64,0.
    void twoDisplays() { machine.setMonitors(Json::array({display(1, 0), display(2, W)}), {picture(1), picture(2)}); }

    // The grab that meets a lost duplication says so and reopens it at once.
    static void expectGrabReopensAfterLoss(DdaSource &source)
    {
        // The failure goes to standard error and the reopening to standard output, so both are
        // captured around a single grab. Callers must have no capture running, as googletest
        // allows one per stream.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(grabOnce(source).answer, ICaptureSource::NothingNew);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "AcquireNextFrame failed: 0x887a0026\n");
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "capturing 64x48 at 0,0 through Desktop Duplication\n"
                  "capture restarted: 64x48\n");
    }

    // One monitor, the source open on it (its line swallowed) and its first frame taken.
    void openOnOneMonitor(DdaSource &source)
    {
        machine.setMonitors(Json::array({display(1, 0)}), {picture(1)});
        testing::internal::CaptureStdout();
        // The result is held until the capture has ended. Asserting on open() directly would leave
        // this function with standard output still captured on failure, and the next CaptureStdout
        // would abort the run.
        const bool opened = source.open();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(opened);
        // A fatal assertion returns from this function only, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE. With the first frame taken here, later grabs meet only the
        // changes the test makes.
        ASSERT_TRUE(grabFrame(source).called);
    }

    void target(const std::u16string &name)
    {
        CaptureTarget named;
        named.primary = false;
        named.deviceName = name;
        setCurrentCaptureTarget(named);
    }

    ScopedMachine machine;
    ServerConfig saved;
    CaptureTarget savedTarget;
};

} // namespace

TEST_F(DdaSourceTest, OpensThePrimaryOrTheNamedOutputAndFallsBackWhenItIsGone)
{
    twoDisplays();
    struct Case {
        const char16_t *name; // null: primary
        const char *out;
        const char *err;
    } cases[] = {
        {nullptr, "capturing 64x48 at 0,0 through Desktop Duplication\n", ""},
        {u"\\\\.\\DISPLAY2", "capturing 64x48 at 64,0 through Desktop Duplication\n", ""},
        // Only the whole name counts, not a prefix of it.
        {u"\\\\.\\DISPLAY", "capturing 64x48 at 0,0 through Desktop Duplication\n",
         "requested capture output is gone, falling back to the primary\n"},
        {u"\\\\.\\DISPLAY9", "capturing 64x48 at 0,0 through Desktop Duplication\n",
         "requested capture output is gone, falling back to the primary\n"},
    };
    for (const Case &c : cases) {
        // Clears the name set by the row before. A row with a null name sets no target itself, so
        // without this its result would depend on its place in the table.
        setCurrentCaptureTarget(CaptureTarget());
        if (c.name)
            target(c.name);
        DdaSource source;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(source.open());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_NE(source.device(), nullptr);
        EXPECT_NE(source.context(), nullptr);
        EXPECT_STREQ(source.name(), "Desktop Duplication");
    }
}

TEST_F(DdaSourceTest, EachWayOfFailingToOpenSaysWhyAndLeavesItClosed)
{
    struct Case {
        const char *api;
        Json fault;
        const char *err;
    } cases[] = {
        {"CreateDXGIFactory1", {{"result", 0x887a0004}}, "CreateDXGIFactory1 failed: 0x887a0004\n"},
        {"EnumOutputs", {{"result", 0x887a0002}}, "no attached display output found\n"},
        {"D3D11CreateDevice", {{"result", 0x80004005}}, "D3D11CreateDevice failed: 0x80004005\n"},
        {"IDXGIOutput1", {{"result", 0x80004002}}, "IDXGIOutput1 unavailable (requires Windows 8+)\n"},
        {"DuplicateOutput", {{"result", 0x80070005}}, "DuplicateOutput failed: 0x80070005\n"},
    };
    machine.setMonitors(Json::array({display(1, 0)}), {picture(1)});
    for (const Case &c : cases) {
        // Drops the fault of the row before, which has no times limit, so that the row fails at
        // its own call and prints that call's message.
        machine.edit([](Json &m) { m["faults"] = Json::object(); });
        machine.setFault(c.api, c.fault);
        DdaSource source;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(source.open()) << c.api;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        // In the IDXGIOutput1 and DuplicateOutput rows creating the device is not made to fail, so
        // null here means a half-finished opening also gives up what it had already made.
        EXPECT_EQ(source.device(), nullptr) << c.api;
        EXPECT_EQ(source.context(), nullptr) << c.api;
    }
    // With the faults gone, a detached monitor alone must stop the opening, with the same message
    // as a failed EnumOutputs.
    machine.edit([](Json &m) {
        m["faults"] = Json::object();
        m["monitors"][0]["attached"] = false;
    });
    DdaSource source;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(source.open());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no attached display output found\n");
}

// Rectangles come in the panel's orientation; the frame is handed over as the panel's texture, with
// its rectangles turned upright. A move counts at its source and its destination.
TEST_F(DdaSourceTest, RectanglesAreMappedUprightForEveryRotation)
{
    for (int rotation = 1; rotation <= 4; ++rotation) {
        SCOPED_TRACE(rotation);
        const Json monitor = display(1, 0, rotation);
        const int width = int(monitor["width"]);
        const int height = int(monitor["height"]);
        machine.setMonitors(Json::array({monitor}), {picture(1, width, height)});
        DdaSource source;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(source.open());
        const std::string line = testing::internal::GetCapturedStdout();
        EXPECT_EQ(line,
                  "capturing " + std::to_string(width) + "x" + std::to_string(height)
                      + " at 0,0 through Desktop Duplication" + (rotation > 1 ? ", rotated\n" : "\n"));
        ASSERT_TRUE(grabFrame(source).called);

        // Dirty rectangles are written left, top, right, bottom, while Rect is top, left, bottom,
        // right: 3,5,20,9 is expected as {5, 3, 9, 20}. A move starts with its source point: 0,20
        // moved to 10,30,18,36 is 8 wide and 6 high, so it yields the destination {30, 10, 36, 18}
        // and the source {20, 0, 26, 8}.
        machine.present(0, picture(2, width, height), Json::array({{3, 5, 20, 9}, {width - 4, 0, width, 2}}),
                        Json::array({{0, 20, 10, 30, 18, 36}}));
        const Taken t = grabFrame(source);
        ASSERT_EQ(t.answer, ICaptureSource::Delivered);
        EXPECT_TRUE(t.grab.fresh);
        EXPECT_TRUE(t.grab.rectsValid);
        EXPECT_FALSE(t.grab.fullFrame);
        EXPECT_FALSE(t.grab.noNewPixels);
        EXPECT_EQ(t.grab.rotation, uint32_t(rotation));
        // Rotations 2 and 4 are quarter turns, so the texture handed over has its sides swapped
        // against the desktop size that size() reports.
        const bool turned = rotation == 2 || rotation == 4;
        EXPECT_EQ(t.grab.width, turned ? height : width);
        EXPECT_EQ(t.grab.height, turned ? width : height);
        int32_t w = 0, h = 0;
        source.size(w, h);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        // The expected list is the same for the four rotations, since the rectangles must come out
        // upright. Both sides are sorted because their order is not part of the check.
        const std::vector<Rect> want = {{5, 3, 9, 20}, {0, width - 4, 2, width}, {30, 10, 36, 18}, {20, 0, 26, 8}};
        EXPECT_EQ(sorted(t.rects), sorted(want));
    }
}

TEST_F(DdaSourceTest, MappingClipsToTheFrameForEveryRotation)
{
    const RECT beyond{-5, -3, 200, 100};
    for (uint32_t rotation = 0; rotation <= 4; ++rotation) {
        const Rect r = DdaSource::mapRect(beyond, rotation, 30, 20);
        EXPECT_EQ(r, (Rect{0, 0, 20, 30})) << rotation;
    }
    // The last two arguments are the upright width and height, here 10 and 20, and the input has
    // left 1, top 2, right 4, bottom 3. Rotation 2 gives top 20 - 4 = 16 and bottom 20 - 1 = 19,
    // with left and right taken from 2 and 3. Rotation 3 mirrors both axes: top 20 - 3 = 17, left
    // 10 - 4 = 6. Rotation 4 gives left 10 - 3 = 7 and right 10 - 2 = 8, with top and bottom taken
    // from 1 and 4.
    EXPECT_EQ(DdaSource::mapRect({1, 2, 4, 3}, 2, 10, 20), (Rect{16, 2, 19, 3}));
    EXPECT_EQ(DdaSource::mapRect({1, 2, 4, 3}, 3, 10, 20), (Rect{17, 6, 18, 9}));
    EXPECT_EQ(DdaSource::mapRect({1, 2, 4, 3}, 4, 10, 20), (Rect{1, 7, 4, 8}));
}

TEST_F(DdaSourceTest, AccumulatedPresentsOrAFailedMetadataCallGiveTheWholeFrame)
{
    DdaSource source;
    ASSERT_NO_FATAL_FAILURE(openOnOneMonitor(source));

    // No grab comes between the two presents, so the next one meets both at once and gives up
    // their rectangles for the whole frame.
    machine.present(0, picture(2), Json::array({{0, 0, 4, 4}}));
    machine.present(0, picture(3), Json::array({{8, 8, 12, 12}}));
    Taken t = grabFrame(source);
    EXPECT_EQ(t.answer, ICaptureSource::Delivered);
    // rectsValid stays true although there is no list: rects is null and fullFrame says that
    // everything may have changed. Code that reads the rectangles has to look at fullFrame first.
    EXPECT_TRUE(t.grab.rectsValid);
    EXPECT_TRUE(t.grab.fullFrame);
    EXPECT_TRUE(t.rects.empty());
    EXPECT_EQ(t.grab.rects, nullptr);

    for (const char *api : {"GetFrameMoveRects", "GetFrameDirtyRects"}) {
        // The fault lasts for one call, so the second pass starts without the first one's. Losing
        // the rectangles must not lose the frame, which is still Delivered.
        machine.setFault(api, {{"result", 0x80004005}, {"times", 1}});
        machine.present(0, picture(4), Json::array({{0, 0, 4, 4}}));
        t = grabFrame(source);
        EXPECT_EQ(t.answer, ICaptureSource::Delivered) << api;
        EXPECT_TRUE(t.grab.fullFrame) << api;
        EXPECT_TRUE(t.rects.empty()) << api;
    }
}

TEST_F(DdaSourceTest, APointerOnlyUpdateAnswersTwoWithNoNewPixels)
{
    DdaSource source;
    ASSERT_NO_FATAL_FAILURE(openOnOneMonitor(source));
    machine.edit([](Json &m) { m["pointer"] = {{"x", 5}, {"y", 6}}; });
    const Taken t = grabFrame(source);
    EXPECT_EQ(t.answer, ICaptureSource::NoNewPixels);
    EXPECT_FALSE(t.grab.fresh);
    EXPECT_TRUE(t.grab.rectsValid);
    EXPECT_TRUE(t.grab.noNewPixels);
    EXPECT_FALSE(t.grab.fullFrame);
    // The answer stays NoNewPixels whatever the callback says.
    machine.edit([](Json &m) { m["pointer"] = {{"x", 7}, {"y", 6}}; });
    // grabFrame cannot make the callback answer false, so its loop is repeated here. The pointer
    // was moved to a new x to give this grab an update of its own.
    Taken refused;
    for (int i = 0; i < 50 && !refused.called; ++i)
        refused = grabOnce(source, false);
    EXPECT_EQ(refused.answer, ICaptureSource::NoNewPixels);
    // Nothing new: 0 without a call.
    const Taken idle = grabOnce(source);
    EXPECT_EQ(idle.answer, ICaptureSource::NothingNew);
    EXPECT_FALSE(idle.called);
}

TEST_F(DdaSourceTest, APresentEndsALongWaitAndTheNextGrabHandsItOverOnceWithItsRectangles)
{
    DdaSource source;
    ASSERT_NO_FATAL_FAILURE(openOnOneMonitor(source));
    EXPECT_TRUE(source.canWait());
    EXPECT_FALSE(source.waitForFrame(1)) << "nothing new: the wait runs out";

    // A wait twice the test's ceiling: it ends within the ceiling only through the present.
    std::atomic<bool> woke{false};
    // woke is stored before ended, so once ended reads true, woke holds the wait's answer. A
    // separate flag is needed because a wait that ran out would leave woke false, just like one
    // still going.
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
        woke = source.waitForFrame(2 * kWaitCeilingMs);
        ended = true;
    });
    // The present may land before the thread has begun to wait. That does no harm: the wait then
    // finds the frame already there, so no sleep is needed to order the two.
    machine.present(0, picture(2), Json::array({{8, 4, 12, 6}}));
    EXPECT_TRUE(waitUntil([&] { return ended.load(); }));
    waiter.join();
    EXPECT_TRUE(woke.load());
    // A single grab has to be enough, without grabFrame's retries, because the wait has already
    // taken the frame and kept it for this call.
    const Taken t = grabOnce(source);
    EXPECT_EQ(t.answer, ICaptureSource::Delivered);
    EXPECT_TRUE(t.grab.fresh);
    EXPECT_TRUE(t.grab.rectsValid);
    EXPECT_FALSE(t.grab.fullFrame);
    EXPECT_EQ(sorted(t.rects), (std::vector<Rect>{{4, 8, 6, 12}}));
    EXPECT_EQ(grabOnce(source).answer, ICaptureSource::NothingNew) << "the kept frame is handed over once";

    // A loss that ends the wait is the next grab's to report and mend, as if it had met it itself.
    machine.setFault("AcquireNextFrame", {{"result", 0x887a0026}, {"times", 1}});
    // True means that a grab has something to do, not that a frame is there. The fault is used up
    // by the wait, so the failure the next grab prints can only come from what the wait kept.
    EXPECT_TRUE(source.waitForFrame(kWaitCeilingMs));
    expectGrabReopensAfterLoss(source);
    EXPECT_TRUE(source.canWait());

    source.close();
    EXPECT_FALSE(source.canWait()) << "a closed duplication is reopened by grabs alone";
}

TEST_F(DdaSourceTest, WithoutHardwareRectanglesAllFlagsStayClear)
{
    serverConfig().hardwareDirtyRects = false;
    DdaSource source;
    ASSERT_NO_FATAL_FAILURE(openOnOneMonitor(source));
    machine.present(0, picture(2), Json::array({{0, 0, 4, 4}}));
    Taken t = grabFrame(source);
    EXPECT_EQ(t.answer, ICaptureSource::Delivered);
    // With the setting off, noNewPixels stays false even for the pointer update below. There the
    // answer NoNewPixels alone tells that the picture is unchanged.
    EXPECT_FALSE(t.grab.rectsValid || t.grab.fullFrame || t.grab.noNewPixels);
    EXPECT_EQ(t.grab.count, 0u);
    machine.edit([](Json &m) { m["pointer"] = {{"x", 5}, {"y", 6}}; });
    t = grabFrame(source);
    EXPECT_EQ(t.answer, ICaptureSource::NoNewPixels);
    EXPECT_FALSE(t.grab.rectsValid || t.grab.fullFrame || t.grab.noNewPixels);
}

TEST_F(DdaSourceTest, ALostDuplicationReopensAtOnceThenAtMostOnceASecond)
{
    DdaSource source;
    ASSERT_NO_FATAL_FAILURE(openOnOneMonitor(source));

    machine.setFault("AcquireNextFrame", {{"result", 0x887a0026}, {"times", 1}});
    // Taken before the reopening, so it can't be later than it. A reopening at least a second
    // after the last one is then at least a second after this moment too, and the check below
    // can't fail through slowness.
    const auto beforeReopen = std::chrono::steady_clock::now();
    expectGrabReopensAfterLoss(source);
    EXPECT_NE(source.device(), nullptr);

    machine.setFault("AcquireNextFrame", {{"result", 0x887a0026}, {"times", 1}});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The loss falls within a second of the last reopening, so this grab reports it and leaves the
    // source closed. The second grab finds it closed and prints nothing more.
    EXPECT_EQ(grabOnce(source).answer, ICaptureSource::NothingNew);
    EXPECT_EQ(grabOnce(source).answer, ICaptureSource::NothingNew);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "AcquireNextFrame failed: 0x887a0026\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(source.device(), nullptr);

    // Grabs go on as the capture hub's do; the one that reopens comes a second after the last reopening
    // at the earliest, however long a slow machine took to get there.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(waitUntil([&] {
        grabOnce(source);
        return source.device() != nullptr;
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - beforeReopen, std::chrono::seconds(1));
    const Taken t = grabFrame(source);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "capturing 64x48 at 0,0 through Desktop Duplication\n"
              "capture restarted: 64x48\n");
    EXPECT_TRUE(t.called);
}

TEST_F(DdaSourceTest, AnEmptyCallbackThrowsAndStillReleasesTheFrame)
{
    machine.setMonitors(Json::array({display(1, 0)}), {picture(1)});
    DdaSource source;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(source.open());
    testing::internal::GetCapturedStdout();
    // Calling an empty std::function throws bad_function_call, which happens here while the source
    // holds an acquired frame. Desktop Duplication refuses to acquire another until that one is
    // released, so the delivery below shows that the exception did not skip the release.
    EXPECT_THROW(source.grab({}), std::bad_function_call);
    machine.present(0, picture(2), Json::array({{0, 0, 4, 4}}));
    const Taken t = grabFrame(source);
    EXPECT_EQ(t.answer, ICaptureSource::Delivered);
    EXPECT_EQ(sorted(t.rects), (std::vector<Rect>{{0, 0, 4, 4}}));
}
