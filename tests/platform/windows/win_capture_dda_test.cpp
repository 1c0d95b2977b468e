// The capture plugin over the Desktop Duplication backend on the stand-in's monitors: the pictures it
// hands out against the monitor's framebuffer, through lost duplications and monitors of other formats
// (which the other system paths, Windows.Graphics.Capture and GDI, hand over alike), and through a
// Windows.Graphics.Capture that starts only when tried again.
#include "server/base/CaptureTarget.h"
#include "server/base/DamageRegion.h"
#include "server/base/ServerConfig.h"
#include "server/platform/windows/CaptureSourceChooser.h"
#include "server/platform/windows/WinCapture.h"
#include "tests/platform/windows/support/SourceFrames.h"
#include "tests/support/Wait.h"
#include "winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Vymora;
using winshim::Json;

namespace {

using sourcetest::H;
using sourcetest::W;

std::vector<uint8_t> ddaPicture(int seed)
{
    std::vector<uint8_t> bytes(size_t(W) * H * 4);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + size_t(seed) * 31 + i / 251);
    return bytes;
}

class WinCaptureDdaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = serverConfig();
        savedTarget = currentCaptureTarget();
        setCurrentCaptureTarget(CaptureTarget());
        setCaptureSourceMaker({});
        serverConfig().captureBackend = 0;
        serverConfig().hardwareDirtyRects = true;
        serverConfig().hideCaptureCursor = true;
        serverConfig().virtualCursor = false;
        serverConfig().resize.store({0, 0});
    }

    void TearDown() override
    {
        capture.reset();
        serverConfig() = saved;
        setCurrentCaptureTarget(savedTarget);
    }

    void startOn(int format, const std::vector<uint8_t> &pixels)
    {
        Json m = ScopedMachine::monitor("\\\\.\\DISPLAY1", 0, 0, W, H);
        m["primary"] = true;
        m["format"] = format;
        m["framebuffer"] = "display1.raw";
        machine.setMonitors(Json::array({m}), {pixels});
        capture = std::make_unique<WinCapture>();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(capture->start());
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
    }

    // Runs capture cycles as the capture hub does until the handed-out picture equals want (a lost
    // duplication's reopening among them, a second after the last).
    bool cyclesUntil(const std::vector<uint8_t> &want)
    {
        return waitUntil([&] {
            DamageRegion damage;
            capture->takeDamage(damage);
            Image img;
            return capture->grabFrame(img) && std::vector<uint8_t>(img.data(), img.data() + img.byteCount()) == want;
        });
    }

    ScopedMachine machine;
    ServerConfig saved;
    CaptureTarget savedTarget;
    std::unique_ptr<WinCapture> capture;
};

} // namespace

// Desktop Duplication hands every monitor over in BGRA, converted by the system, and so do
// Windows.Graphics.Capture (its frame pool asks for 8-bit BGRA) and GDI: the plugin takes those bytes
// as they are, with no tone mapping or exchange of its own on top.
TEST_F(WinCaptureDdaTest, MonitorsOfOtherFormatsArriveAsTheSystemsBgra)
{
    const struct {
        const char *name;
        int number;
    } backends[] = {{"dda", 1}, {"wgc", 2}, {"gdi", 3}};
    const struct {
        int format;
        std::vector<uint8_t> pixel; // in the monitor's own format
        std::vector<uint8_t> bgra;  // as the duplication hands it over
    } cases[] = {
        // Half floats 0, 0.25, 1.0 and 1.0: sRGB-encoded, 0.25 giving 137.
        {10, {0x00, 0x00, 0x00, 0x34, 0x00, 0x3C, 0x00, 0x3C}, {255, 137, 0, 255}},
        {28, {10, 20, 30, 40}, {30, 20, 10, 40}},
    };
    for (const auto &backend : backends) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(backend.name) + ", format " + std::to_string(c.format));
            serverConfig().captureBackend = backend.number;
            std::vector<uint8_t> monitor;
            std::vector<uint8_t> want;
            for (int i = 0; i < W * H; ++i) {
                monitor.insert(monitor.end(), c.pixel.begin(), c.pixel.end());
                want.insert(want.end(), c.bgra.begin(), c.bgra.end());
            }
            startOn(c.format, monitor);
            EXPECT_TRUE(cyclesUntil(want));
            capture.reset();
        }
    }
}

TEST_F(WinCaptureDdaTest, ThePictureStaysExactThroughLostDuplications)
{
    startOn(87, ddaPicture(1));
    ASSERT_TRUE(cyclesUntil(ddaPicture(1)));
    for (int loss = 0; loss < 2; ++loss) {
        machine.setFault("AcquireNextFrame", {{"result", 0x887a0026}, {"times", 1}});
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        DamageRegion damage;
        capture->takeDamage(damage);
        Image img;
        capture->grabFrame(img);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "AcquireNextFrame failed: 0x887a0026\n");
    }
    // Presented while the duplication is closed: only the reopened one's first frame carries it.
    machine.present(0, ddaPicture(2), Json::array({{0, 0, W, H}}));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(cyclesUntil(ddaPicture(2)));
    machine.present(0, ddaPicture(3), Json::array({{0, 0, W, H}}));
    EXPECT_TRUE(cyclesUntil(ddaPicture(3)));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("capture restarted: 64x48\n"), std::string::npos);
}

// Windows.Graphics.Capture, moved with the display while it would not start, is tried again a second
// later: the first frame of the capture that starts is all that carries a present made meanwhile.
TEST_F(WinCaptureDdaTest, APresentMadeWhileTheGraphicsCaptureWouldNotStartArrivesOnceItDoes)
{
    serverConfig().captureBackend = 2;
    startOn(87, ddaPicture(1));
    ASSERT_TRUE(cyclesUntil(ddaPicture(1)));
    machine.setFault("StartCapture", {{"result", 0x80004005}});
    machine.edit([](Json &m) { m["monitors"][0]["x"] = 16; });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(capture->checkDisplayChange());
    machine.present(0, ddaPicture(2), Json::array({{0, 0, W, H}}));
    machine.edit([](Json &m) { m["faults"] = Json::object(); });
    EXPECT_TRUE(cyclesUntil(ddaPicture(2)));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("capturing 64x48 at 16,0 through Windows.Graphics.Capture\n"),
              std::string::npos);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "StartCapture failed\n");
}

// Two presents between two grabs: the duplication cannot vouch for its rectangles then, and the
// plugin finds the changed blocks itself instead of sending the whole screen.
TEST_F(WinCaptureDdaTest, PresentsThatPileUpBringOnlyTheirChangedBlocks)
{
    startOn(87, ddaPicture(1));
    ASSERT_TRUE(cyclesUntil(ddaPicture(1)));
    std::vector<uint8_t> shown = ddaPicture(1);
    std::vector<uint8_t> client = shown;
    const Rect changes[] = {Rect::fromXywh(3, 5, 4, 2), Rect::fromXywh(40, 30, 2, 3), Rect::fromXywh(41, 33, 1, 1)};
    int present = 0;
    for (const int pile : {1, 2}) {
        for (int i = 0; i < pile; ++i) {
            const Rect &r = changes[present++];
            for (int32_t y = r.top; y < r.bottom; ++y)
                for (int32_t x = r.left; x < r.right; ++x)
                    shown[(size_t(y) * W + size_t(x)) * 4] ^= 0x5A;
            machine.present(0, shown, Json::array({{r.left, r.top, r.right, r.bottom}}));
        }
        DamageRegion damage;
        capture->takeDamage(damage);
        Image img;
        ASSERT_TRUE(capture->grabFrame(img));
        ASSERT_EQ(std::vector<uint8_t>(img.data(), img.data() + img.byteCount()), shown) << pile;
        int64_t area = 0;
        for (const Rect &r : damage.rects) {
            area += r.area();
            for (int32_t y = r.top; y < r.bottom; ++y)
                std::memcpy(&client[(size_t(y) * W + size_t(r.left)) * 4], img.row(y) + size_t(r.left) * 4,
                            size_t(r.width()) * 4);
        }
        EXPECT_EQ(client, shown) << pile;
        // The comparison reports 16-pixel blocks: at most two of them here, never the screen.
        EXPECT_GT(area, 0) << pile;
        EXPECT_LE(area, 2 * 16 * 16) << pile;
    }
}

TEST_F(WinCaptureDdaTest, APresentEndsALongWaitAndIsWhatTheNextCycleGrabs)
{
    startOn(87, ddaPicture(1));
    EXPECT_FALSE(capture->canWait()) << "the first picture is still to be handed out";
    ASSERT_TRUE(cyclesUntil(ddaPicture(1)));
    EXPECT_TRUE(capture->canWait());
    // A cursor drawn into the picture moves without the duplication telling: the hub keeps its pace.
    const struct {
        bool hideCursor;
        bool crosshair;
    } drawn[] = {{false, false}, {true, true}};
    for (const auto &c : drawn) {
        serverConfig().hideCaptureCursor = c.hideCursor;
        serverConfig().virtualCursor = c.crosshair;
        EXPECT_FALSE(capture->canWait()) << c.hideCursor << c.crosshair;
    }
    serverConfig().hideCaptureCursor = true;
    serverConfig().virtualCursor = false;

    std::vector<uint8_t> shown = ddaPicture(1);
    const Rect changed = Rect::fromXywh(20, 10, 6, 3);
    for (int32_t y = changed.top; y < changed.bottom; ++y)
        for (int32_t x = changed.left; x < changed.right; ++x)
            shown[(size_t(y) * W + size_t(x)) * 4 + 1] ^= 0xA5;
    // A wait twice the test's ceiling: it ends within the ceiling only through the present.
    std::atomic<bool> woke{false};
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
        woke = capture->waitForChange(2 * kWaitCeilingMs);
        ended = true;
    });
    machine.present(0, shown, Json::array({{changed.left, changed.top, changed.right, changed.bottom}}));
    EXPECT_TRUE(waitUntil([&] { return ended.load(); }));
    waiter.join();
    EXPECT_TRUE(woke.load());

    DamageRegion damage;
    capture->takeDamage(damage);
    Image img;
    ASSERT_TRUE(capture->grabFrame(img));
    EXPECT_EQ(std::vector<uint8_t>(img.data(), img.data() + img.byteCount()), shown);
    // A client that had the old picture and applies the damage sees the new one.
    std::vector<uint8_t> client = ddaPicture(1);
    for (const Rect &r : damage.rects)
        for (int32_t y = r.top; y < r.bottom; ++y)
            std::memcpy(&client[(size_t(y) * W + size_t(r.left)) * 4], img.row(y) + size_t(r.left) * 4,
                        size_t(r.width()) * 4);
    EXPECT_EQ(client, shown);
}

// A quarter turn keeps the picture's byte count. Until the turned desktop's first frame comes (held
// back here by two empty waits), no cycle may hand out the old picture's bytes under the new size.
TEST_F(WinCaptureDdaTest, NothingOfTheTurnedSizeIsHandedOutBeforeItsFirstFrame)
{
    startOn(87, ddaPicture(1));
    ASSERT_TRUE(cyclesUntil(ddaPicture(1)));
    Json turned = ScopedMachine::monitor("\\\\.\\DISPLAY1", 0, 0, H, W);
    turned["primary"] = true;
    turned["rotation"] = 2;
    turned["framebuffer"] = "display1.raw";
    const std::vector<uint8_t> portrait = ddaPicture(2);
    machine.setFault("AcquireNextFrame", {{"result", 0x887a0027}, {"times", 2}});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    machine.setMonitors(Json::array({turned}), {portrait});
    const bool arrived = waitUntil([&] {
        DamageRegion damage;
        capture->takeDamage(damage);
        Image img;
        if (!capture->grabFrame(img) || img.width != H)
            return false;
        EXPECT_EQ(std::vector<uint8_t>(img.data(), img.data() + img.byteCount()), portrait)
            << "a picture of the turned size that is not the turned desktop";
        return true;
    });
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(arrived);
}
