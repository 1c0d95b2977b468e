// GDI's screen blits on the simulated machine: the screen DC reads the monitors at their places on the
// virtual desktop, BitBlt and COLORONCOLOR copy exact pixels, HALFTONE averages, each blit is counted
// per monitor it read, and the fault plan fails a blit or the DIB section with its error.
#include "winshim/support/DibTarget.h"
#include "winshim/support/ScopedMachine.h"

#include "winapi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using winshim::Json;

namespace {

// Pixel (x, y) of monitor number n's picture: distinct everywhere, alpha kept.
uint32_t pixelOf(int n, int x, int y)
{
    return 0x80000000u | uint32_t(n) << 20 | uint32_t(y) << 10 | uint32_t(x);
}

std::vector<uint8_t> pictureOf(int n, int width, int height)
{
    std::vector<uint8_t> bytes(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixelOf(n, x, y);
            std::memcpy(&bytes[(size_t(y) * size_t(width) + size_t(x)) * 4], &p, 4);
        }
    return bytes;
}

class GdiBlitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Json left = ScopedMachine::monitor("\\\\.\\DISPLAY1", 0, 0, 40, 30);
        left["framebuffer"] = "left.raw";
        left["primary"] = true;
        Json right = ScopedMachine::monitor("\\\\.\\DISPLAY2", 40, 10, 20, 20);
        right["framebuffer"] = "right.raw";
        machine.setMonitors(Json::array({left, right}), {pictureOf(1, 40, 30), pictureOf(2, 20, 20)});
        screen = GetDC(nullptr);
    }
    void TearDown() override { ReleaseDC(nullptr, screen); }

    ScopedMachine machine;
    HDC screen = nullptr;
};

} // namespace

TEST_F(GdiBlitTest, BitBltCopiesTheVirtualDesktopWithBlackWhereNoMonitorIs)
{
    DibTarget target(24, 16);
    // From (30, 2): the first monitor's right edge, the second one's top rows and the gap above it.
    ASSERT_TRUE(BitBlt(target.dc, 0, 0, 24, 16, screen, 30, 2, SRCCOPY));
    EXPECT_EQ(target.at(0, 0), pixelOf(1, 30, 2));
    EXPECT_EQ(target.at(9, 15), pixelOf(1, 39, 17));
    EXPECT_EQ(target.at(10, 0), 0u);
    EXPECT_EQ(target.at(10, 8), pixelOf(2, 0, 0));
    EXPECT_EQ(target.at(23, 15), pixelOf(2, 13, 7));
    const Json monitors = machine.observed()["monitors"];
    EXPECT_EQ(monitors["\\\\.\\DISPLAY1"]["blits"], 1);
    EXPECT_EQ(monitors["\\\\.\\DISPLAY2"]["blits"], 1);
    // A destination partly outside the DIB is clipped to it.
    ASSERT_TRUE(BitBlt(target.dc, 20, 12, 10, 10, screen, 0, 0, SRCCOPY));
    EXPECT_EQ(target.at(23, 15), pixelOf(1, 3, 3));
}

// A capture that reads the screen again has handed on its previous read: the second read at one stamp
// logs each monitor it read as caught up with that stamp, once.
TEST_F(GdiBlitTest, TheSecondReadAtAStampLogsItsMonitorsCaughtUp)
{
    DibTarget target(24, 16);
    machine.edit([](Json &m) { m["stamp"] = 1; });
    ASSERT_TRUE(BitBlt(target.dc, 0, 0, 24, 16, screen, 0, 0, SRCCOPY));
    EXPECT_TRUE(winshim::elements(machine.observed()["caughtUp"]).empty());
    for (int read = 0; read < 2; ++read)
        ASSERT_TRUE(BitBlt(target.dc, 0, 0, 24, 16, screen, 0, 0, SRCCOPY));
    EXPECT_EQ(machine.observed()["caughtUp"],
              Json::array({{{"monitor", "\\\\.\\DISPLAY1"}, {"path", "gdi"}, {"stamp", 1}}}));
}

TEST_F(GdiBlitTest, StretchModesPickOrAverage)
{
    DibTarget target(40, 30);
    // An equal size and a crop are exact in either mode.
    for (int mode : {COLORONCOLOR, HALFTONE}) {
        EXPECT_NE(SetStretchBltMode(target.dc, mode), 0);
        ASSERT_TRUE(StretchBlt(target.dc, 0, 0, 32, 24, screen, 4, 3, 32, 24, SRCCOPY));
        EXPECT_EQ(target.at(0, 0), pixelOf(1, 4, 3));
        EXPECT_EQ(target.at(31, 23), pixelOf(1, 35, 26));
    }
    // Halving: COLORONCOLOR takes the pixel under each target pixel's centre...
    EXPECT_EQ(SetStretchBltMode(target.dc, COLORONCOLOR), HALFTONE);
    ASSERT_TRUE(StretchBlt(target.dc, 0, 0, 20, 15, screen, 0, 0, 40, 30, SRCCOPY));
    EXPECT_EQ(target.at(0, 0), pixelOf(1, 1, 1));
    EXPECT_EQ(target.at(19, 14), pixelOf(1, 39, 29));
    // ...HALFTONE the average of the 2 x 2 it covers.
    SetStretchBltMode(target.dc, HALFTONE);
    POINT origin{9, 9};
    EXPECT_TRUE(SetBrushOrgEx(target.dc, 0, 0, &origin));
    EXPECT_EQ(origin.x, 0);
    ASSERT_TRUE(StretchBlt(target.dc, 0, 0, 20, 15, screen, 0, 0, 40, 30, SRCCOPY));
    // Bytes of (0, 0), (1, 0), (0, 1), (1, 1): blue 0, 1, 0, 1 and green 0, 0, 4, 4, rounded half up.
    EXPECT_EQ(target.at(0, 0), 0x80100201u);
    EXPECT_EQ(machine.observed()["monitors"]["\\\\.\\DISPLAY1"]["blits"], 4);
}

// The screen DC shows every monitor in 8 bits, as Desktop Duplication hands it over: a half-float
// (HDR) one clamped, sRGB-encoded and opaque, an RGBA one with red and blue exchanged.
TEST_F(GdiBlitTest, MonitorsOfOtherFormatsShowInBgra)
{
    const struct {
        int format;
        std::vector<uint8_t> pixel; // in the monitor's own format
        uint32_t bgra;
    } cases[] = {
        // Half floats 0, 0.25, 1.0 and 1.0 as red, green, blue and alpha: 0.25 gives 137.
        {10, {0x00, 0x00, 0x00, 0x34, 0x00, 0x3C, 0x00, 0x3C}, 0xFF0089FFu},
        // Above white, negative and not a number: 255, 0 and 0.
        {10, {0x00, 0x41, 0x00, 0xB4, 0x00, 0x7E, 0x00, 0x00}, 0xFFFF0000u},
        {28, {10, 20, 30, 40}, 0x280A141Eu},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        Json m = ScopedMachine::monitor("\\\\.\\DISPLAY1", 0, 0, 8, 4);
        m["framebuffer"] = "hdr.raw";
        m["primary"] = true;
        m["format"] = c.format;
        std::vector<uint8_t> picture;
        for (int i = 0; i < 8 * 4; ++i)
            picture.insert(picture.end(), c.pixel.begin(), c.pixel.end());
        machine.setMonitors(Json::array({m}), {picture});
        DibTarget target(8, 4);
        ASSERT_TRUE(BitBlt(target.dc, 0, 0, 8, 4, screen, 0, 0, SRCCOPY));
        EXPECT_EQ(target.at(0, 0), c.bgra);
        EXPECT_EQ(target.at(7, 3), c.bgra);
    }
}

TEST_F(GdiBlitTest, FaultsAndMisuseFailWithTheirErrors)
{
    DibTarget target(8, 8);
    machine.setFault("BitBlt", {{"lastError", 6}, {"times", 1}});
    SetLastError(0);
    EXPECT_FALSE(BitBlt(target.dc, 0, 0, 8, 8, screen, 0, 0, SRCCOPY));
    EXPECT_EQ(GetLastError(), 6u);
    EXPECT_TRUE(BitBlt(target.dc, 0, 0, 8, 8, screen, 0, 0, SRCCOPY));
    machine.setFault("StretchBlt", {{"lastError", 5}});
    EXPECT_FALSE(StretchBlt(target.dc, 0, 0, 8, 8, screen, 0, 0, 16, 16, SRCCOPY));
    EXPECT_EQ(GetLastError(), 5u);
    // Only the screen is a source; only a DIB section a target.
    EXPECT_FALSE(BitBlt(target.dc, 0, 0, 8, 8, target.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(BitBlt(screen, 0, 0, 8, 8, screen, 0, 0, SRCCOPY));
    EXPECT_EQ(machine.observed()["monitors"]["\\\\.\\DISPLAY1"]["blits"], 1);
    machine.setFault("CreateDIBSection", {{"lastError", 8}});
    DibTarget none(8, 8);
    EXPECT_EQ(none.bits, nullptr);
    EXPECT_EQ(ReleaseDC(nullptr, target.dc), 0);
}

TEST(GdiRects, EqualRectComparesAllFourSides)
{
    const RECT a{1, 2, 3, 4};
    for (RECT b : {RECT{1, 2, 3, 4}, RECT{0, 2, 3, 4}, RECT{1, 0, 3, 4}, RECT{1, 2, 0, 4}, RECT{1, 2, 3, 0}})
        EXPECT_EQ(EqualRect(&a, &b) != FALSE, b.left == 1 && b.top == 2 && b.right == 3 && b.bottom == 4);
    EXPECT_FALSE(EqualRect(&a, nullptr));
}
