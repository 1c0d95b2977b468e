// The capture plugin's cursors: the real cursor blended into the picture with -i (only its rectangle
// restored and redrawn, its old and new rectangles damaged), the crosshair of -c drawn into each
// hand-out with its boxes damaged, a hand-out smaller than the transmitted size kept intact, and the
// tracker's answers forwarded.
#include "server/base/Crosshair.h"
#include "server/base/ServerConfig.h"
#include "server/platform/windows/CaptureSourceChooser.h"
#include "server/platform/windows/WinCapture.h"
#include "tests/platform/windows/support/ScriptedCaptureSource.h"
#include "tests/platform/windows/support/SourceFrames.h"
#include "winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Vymora;
using winshim::Json;

namespace {

// Runs a real WinCapture against a scripted source and a simulated machine, so that the picture,
// the pointer and the cursor shape are known to the byte. A test changes the global config and
// places the pointer, then calls start(), which hands the source to the plugin. After that it runs
// cycles: damage() takes the changed rectangles, and handOut() grabs the picture that goes with
// them. Expected pictures are painted by withSquare() and withCrosshair() onto a copy of the
// source picture, independently of the plugin's own blending. Pointer positions are desktop
// coordinates, whereas rectangles and expected pictures count from the output's corner.
constexpr int32_t Width = 40;
constexpr int32_t Height = 20;
// ScriptedCaptureSource puts the captured output at (100, 50) on the desktop.
constexpr int32_t Left = 100;
constexpr int32_t Top = 50;
constexpr uint32_t Red = 0xFFFF0000u;

using sourcetest::patternOf;

void put(std::vector<uint8_t> &picture, int32_t width, int32_t x, int32_t y, uint32_t pixel)
{
    // Does no bounds check, so callers must clip first. Pixel (2, 1) of a picture 40 wide starts
    // at byte (1 * 40 + 2) * 4 = 168.
    std::memcpy(&picture[(size_t(y) * size_t(width) + size_t(x)) * 4], &pixel, 4);
}

class WinCaptureCursorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The config is global to the process: it is copied here and put back in TearDown, so that
        // later tests don't inherit these settings.
        saved = serverConfig();
        ServerConfig &config = serverConfig();
        config.resize.store({0, 0});
        config.hardwareDirtyRects = true;
        config.hideCaptureCursor = true;
        config.virtualCursor = false;
        config.cursorPipeline = true;
        config.profile = false;
        picture = patternOf(Width, Height, 1);
    }

    void TearDown() override
    {
        capture.reset();
        // The maker set by start() captures this, so it must not outlive the fixture.
        setCaptureSourceMaker({});
        serverConfig() = saved;
    }

    void start()
    {
        source = new ScriptedCaptureSource(Width, Height);
        auto step = std::make_unique<ScriptedStep>();
        step->pixels = picture;
        step->grab.width = Width;
        step->grab.height = Height;
        step->grab.stride = Width * 4;
        step->grab.fresh = true;
        source->steps.push_back(std::move(step));
        // Wraps the same raw pointer on every call, so the maker may run only once per start(); a
        // second call would create a second owner.
        setCaptureSourceMaker([this] { return std::unique_ptr<ICaptureSource>(source); });
        capture = std::make_unique<WinCapture>();
        ASSERT_TRUE(capture->start());
    }

    std::vector<Rect> damage()
    {
        DamageRegion region;
        capture->takeDamage(region);
        return region.rects;
    }

    std::vector<uint8_t> handOut(int32_t width = Width, int32_t height = Height)
    {
        Image img;
        // EXPECT and not ASSERT, because a fatal assertion can only return from a void function.
        EXPECT_TRUE(capture->grabFrame(img));
        EXPECT_EQ(img.width, width);
        EXPECT_EQ(img.height, height);
        return std::vector<uint8_t>(img.data(), img.data() + img.byteCount());
    }

    // The picture with a 4 x 4 opaque red square whose hotspot (1, 1) is at (x, y) of the output; the
    // picture's own fourth byte stays.
    std::vector<uint8_t> withSquare(int32_t x, int32_t y) const
    {
        std::vector<uint8_t> out = picture;
        // For (39, 19) only columns 38 and 39 and rows 18 and 19 pass the test, so four of the
        // sixteen pixels turn red.
        for (int32_t dy = 0; dy < 4; ++dy)
            for (int32_t dx = 0; dx < 4; ++dx)
                if (x - 1 + dx >= 0 && x - 1 + dx < Width && y - 1 + dy >= 0 && y - 1 + dy < Height)
                    std::memcpy(&out[(size_t(y - 1 + dy) * Width + size_t(x - 1 + dx)) * 4], &Red, 3);
        return out;
    }

    // The picture with the crosshair of size 9, border 1, centred on (x, y) of the output.
    std::vector<uint8_t> withCrosshair(std::vector<uint8_t> out, int32_t width, int32_t height, int32_t x,
                                       int32_t y) const
    {
        const CrosshairGeometry g = crosshairGeometry(9, 1, 1.0);
        std::vector<uint32_t> cross(size_t(g.side) * size_t(g.side));
        drawCrosshair(cross.data(), g, 0xFFFFFFFFu, 0xFF000000u);
        for (int32_t dy = 0; dy < g.side; ++dy)
            for (int32_t dx = 0; dx < g.side; ++dx) {
                const int32_t px = x - g.centreX + dx, py = y - g.centreY + dy;
                const uint32_t c = cross[size_t(dy) * size_t(g.side) + size_t(dx)];
                // Only pixels with a non-zero top byte are painted; the others keep the picture.
                // Unlike the square, all four bytes are written.
                if (c > 0x00FFFFFFu && px >= 0 && py >= 0 && px < width && py < height)
                    put(out, width, px, py, c);
            }
        return out;
    }

    void redSquareCursor()
    {
        std::vector<uint8_t> red(16 * 4);
        for (size_t i = 0; i < red.size(); i += 4)
            std::memcpy(&red[i], &Red, 4);
        machine.setCursor(21, Json{{"width", 4}, {"height", 4}, {"hotspot", {1, 1}}}, red, {});
    }

    ScopedMachine machine;
    ServerConfig saved;
    std::vector<uint8_t> picture;
    ScriptedCaptureSource *source = nullptr; // owned by the plugin once started
    std::unique_ptr<WinCapture> capture;
};

} // namespace

TEST_F(WinCaptureCursorTest, ShownCursorMovingOverAStillPictureDamagesItsOldAndNewRectangles)
{
    serverConfig().hideCaptureCursor = false;
    redSquareCursor();
    machine.setPointer(Left + 10, Top + 10, 21);
    start();
    // Rectangles are listed as top, left, bottom, right, with the last two exclusive. The first
    // cycle damages the whole picture.
    EXPECT_EQ(damage(), (std::vector<Rect>{{0, 0, Height, Width}}));
    EXPECT_EQ(handOut(), withSquare(10, 10));
    EXPECT_TRUE(damage().empty()) << "an unmoved cursor over a still picture";
    handOut();
    machine.setPointer(Left + 30, Top + 12, 21);
    // With the hotspot at (1, 1), a pointer at (30, 12) puts the square's corner at (29, 11),
    // hence rows 11 to 15 and columns 29 to 33.
    EXPECT_EQ(damage(), (std::vector<Rect>{{9, 9, 13, 13}, {11, 29, 15, 33}}));
    EXPECT_EQ(handOut(), withSquare(30, 12));
    // Half outside the picture: only the part inside is drawn and damaged.
    machine.setPointer(Left + 39, Top + 19, 21);
    EXPECT_EQ(damage(), (std::vector<Rect>{{11, 29, 15, 33}, {18, 38, 20, 40}}));
    EXPECT_EQ(handOut(), withSquare(39, 19));
    // The position stays the same and only the visibility changes, so the old rectangle alone is
    // damaged and the picture returns unmarked.
    machine.setPointer(Left + 39, Top + 19, 21, false);
    EXPECT_EQ(damage(), (std::vector<Rect>{{18, 38, 20, 40}}));
    EXPECT_EQ(handOut(), picture);
}

TEST_F(WinCaptureCursorTest, CrosshairIsDrawnIntoHandOutsAndItsBoxesDamaged)
{
    ServerConfig &config = serverConfig();
    config.virtualCursor = true;
    config.virtualCursorSize = 9;
    config.virtualCursorBorder = 1;
    config.cursorPipeline = false;
    machine.setPointer(Left + 10, Top + 10, 0);
    start();
    EXPECT_EQ(damage(), (std::vector<Rect>{{0, 0, Height, Width}}));
    EXPECT_EQ(handOut(), withCrosshair(picture, Width, Height, 10, 10));
    // The box is expected once more although the pointer has not moved; only the following cycle
    // is empty. It is 11 pixels wide, 9 plus a border on each side, and so reaches 5 pixels from
    // the centre at 10.
    EXPECT_EQ(damage(), (std::vector<Rect>{{5, 5, 16, 16}}));
    handOut();
    EXPECT_TRUE(damage().empty());
    handOut();
    machine.setPointer(Left + 30, Top + 3, 0);
    // Around (30, 3) the box would start at row -2, so it is cut to rows 0 to 9.
    EXPECT_EQ(damage(), (std::vector<Rect>{{5, 5, 16, 16}, {0, 25, 9, 36}}));
    EXPECT_EQ(handOut(), withCrosshair(picture, Width, Height, 30, 3));
    machine.setPointer(Left + 60, Top + 3, 0);
    EXPECT_EQ(damage(), (std::vector<Rect>{{0, 25, 9, 36}})) << "a pointer outside leaves only the old box";
    EXPECT_EQ(handOut(), picture);
}

TEST_F(WinCaptureCursorTest, TheCrosshairStaysInsideAHandOutSmallerThanTheTransmittedSize)
{
    ServerConfig &config = serverConfig();
    config.virtualCursor = true;
    config.virtualCursorSize = 9;
    config.virtualCursorBorder = 1;
    config.cursorPipeline = false;
    machine.setPointer(Left + 30, Top + 15, 0);
    start();
    damage();
    handOut();
    // A run-time resize, then the output grows before the next cycle: the plugin starts afresh at the
    // resize target while the transmitted size is still the old one.
    EXPECT_TRUE(capture->setResize(20, 10));
    auto grown = std::make_unique<ScriptedStep>();
    grown->pixels = patternOf(64, 48, 2);
    grown->grab.width = 64;
    grown->grab.height = 48;
    grown->grab.stride = 64 * 4;
    grown->grab.fresh = true;
    grown->sourceWidth = 64;
    grown->sourceHeight = 48;
    source->steps.push_back(std::move(grown));
    damage();
    Image scaled;
    scaled.allocate(20, 10, nativePixelFormat());
    // The expected picture comes from the plugin's own scaler, so this test checks the crosshair
    // and not the quality of the scaling.
    capture->scaleOnCpu(patternOf(64, 48, 2).data(), 64, 48, scaled);
    const std::vector<uint8_t> plain(scaled.data(), scaled.data() + scaled.byteCount());
    // Around (30, 15) the box covers columns 25 to 35 and rows 10 to 20, entirely outside 20 x 10,
    // so the hand-out must equal the plain scaled picture.
    EXPECT_EQ(handOut(20, 10), withCrosshair(plain, 20, 10, 30, 15));
    machine.setPointer(Left + 12, Top + 5, 0);
    // Here the box covers columns 7 to 17 and rows 0 to 10, and only its last row is cut off.
    EXPECT_EQ(handOut(20, 10), withCrosshair(plain, 20, 10, 12, 5));
}

TEST_F(WinCaptureCursorTest, TheTrackersAnswersAreForwardedWithTheSerialPlusOne)
{
    redSquareCursor();
    machine.setPointer(Left + 10, Top + 10, 21);
    start();
    EXPECT_TRUE(capture->cursorChanged());
    // A change is reported once; asking again without a new one gives false.
    EXPECT_FALSE(capture->cursorChanged());
    EXPECT_EQ(capture->cursorSerial(), (21u ^ (1ull << 32)) + 1);
    Image shape;
    std::vector<uint8_t> mask;
    int32_t hotX = 0, hotY = 0;
    ASSERT_TRUE(capture->cursorShape(shape, mask, hotX, hotY));
    EXPECT_EQ(shape.width, 4);
    EXPECT_EQ(hotX, 1);
    EXPECT_EQ(hotY, 1);
    // One byte per row, one bit per pixel from the high end: four opaque pixels give 0xF0.
    EXPECT_EQ(mask, (std::vector<uint8_t>{0xF0, 0xF0, 0xF0, 0xF0}));
}
