// The cursor tracker on the simulated machine: shapes and hotspots at their size and scaled down,
// monochrome cursors, the transparent shape, change detection with its serial, the 8-entry cache with
// its 500 ms re-examination, and every failing call giving its line once and a usable answer.
#include "tests/platform/windows/support/SourceFrames.h"
#include "winshim/support/ScopedMachine.h"

#include "server/platform/windows/CursorTracker.h"
#include "tests/support/FreshProcess.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>

using namespace Vymora;
using winshim::Json;

namespace {

// What one shape() call hands back. The hotspot starts at -1, a value no test expects, so a call
// that left it unset would fail the hotspot checks.
struct Shape {
    Image image;
    std::vector<uint8_t> mask;
    int32_t hotX = -1;
    int32_t hotY = -1;

    uint32_t at(int x, int y) const
    {
        // memcpy avoids an unaligned or mistyped read. On a little-endian machine blue is the
        // lowest byte, so values read as 0xAARRGGBB.
        uint32_t p;
        std::memcpy(&p, image.row(y) + size_t(x) * 4, 4);
        return p;
    }
    bool maskBit(int x, int y) const
    {
        // Rows are padded to whole bytes and the leftmost pixel is the highest bit: at width 10 a
        // row takes 2 bytes, and x = 9 is byte 1 shifted right by 6.
        const size_t rowBytes = size_t(image.width + 7) / 8;
        return (mask[size_t(y) * rowBytes + size_t(x / 8)] >> (7 - x % 8)) & 1;
    }
};

// A square colour cursor filled with one straight-alpha B, G, R, A colour.
void solidCursor(ScopedMachine &m, uint64_t handle, int side, int hotX, int hotY, uint32_t bgra = 0xFF2040C0)
{
    // The default 0xFF2040C0 is opaque, so premultiplying leaves it unchanged and tests can
    // compare it directly.
    std::vector<uint8_t> pixels(size_t(side) * side * 4);
    for (size_t i = 0; i < pixels.size(); i += 4)
        std::memcpy(&pixels[i], &bgra, 4);
    m.setCursor(handle, Json{{"width", side}, {"height", side}, {"hotspot", {hotX, hotY}}}, pixels, {});
}

Shape shapeNow(CursorTracker &t)
{
    Shape s;
    // Expects true even where the cursor is hidden or a call fails, since shape() then gives the
    // transparent shape as its answer.
    EXPECT_TRUE(t.shape(s.image, s.mask, s.hotX, s.hotY));
    return s;
}

void expectTransparent(const Shape &s)
{
    ASSERT_EQ(s.image.width, 1);
    ASSERT_EQ(s.image.height, 1);
    EXPECT_EQ(s.at(0, 0), 0u);
    EXPECT_EQ(s.mask, std::vector<uint8_t>{0});
    EXPECT_EQ(s.hotX, 0);
    EXPECT_EQ(s.hotY, 0);
}

using sourcetest::countOf;

} // namespace

TEST(CursorTracker, ShapesKeepOrScaleTheirHotspot)
{
    // 300 is over the 256 limit, so the hotspot shrinks with the picture: 150 * 256 / 300 = 128
    // and 299 * 256 / 300 = 255.1, cut to 255 and still inside. 48 and 256 stay as they are.
    struct Case {
        int side, hotX, hotY, wantSide, wantX, wantY;
    } cases[] = {
        {48, 47, 47, 48, 47, 47},
        {300, 150, 299, 256, 128, 255},
        {256, 255, 0, 256, 255, 0},
    };
    for (const Case &c : cases) {
        ScopedMachine m;
        solidCursor(m, 11, c.side, c.hotX, c.hotY);
        m.setPointer(10, 10, 11);
        CursorTracker t;
        const Shape s = shapeNow(t);
        ASSERT_EQ(s.image.width, c.wantSide) << c.side;
        EXPECT_EQ(s.image.height, c.wantSide);
        EXPECT_EQ(s.hotX, c.wantX) << c.side;
        EXPECT_EQ(s.hotY, c.wantY) << c.side;
        // The far corner shows that the picture is filled to its last pixel.
        EXPECT_EQ(s.at(c.wantSide - 1, c.wantSide - 1), 0xFF2040C0u);
        EXPECT_TRUE(s.maskBit(0, 0));
        EXPECT_EQ(s.mask.size(), size_t((c.wantSide + 7) / 8 * c.wantSide));
    }
}

TEST(CursorTracker, PixelsArePremultipliedAndTheMaskCutsAtAlpha96)
{
    ScopedMachine m;
    // Alpha 97 shows in the mask, 96 does not.
    m.setCursor(3, Json{{"width", 2}, {"height", 1}}, {200, 100, 50, 97, 200, 100, 50, 96}, {});
    m.setPointer(0, 0, 3);
    CursorTracker t;
    const Shape s = shapeNow(t);
    // Each colour is multiplied by 97 / 255: blue 200 gives 76 (0x4C), green 100 gives 38 (0x26),
    // red 50 gives 19 (0x13), under alpha 0x61.
    EXPECT_EQ(s.at(0, 0), 0x6113264Cu);
    EXPECT_TRUE(s.maskBit(0, 0));
    EXPECT_FALSE(s.maskBit(1, 0));
}

TEST(CursorTracker, AMonochromeIBeamIsOpaqueWhereItsAndMaskIsBlack)
{
    ScopedMachine m;
    // Three pixels: black bar (AND 0, XOR 0), screen (AND 1, XOR 0), inverting (AND 1, XOR 1).
    m.setCursor(4, Json{{"width", 3}, {"height", 1}, {"hotspot", {1, 0}}}, {}, {0, 1, 1, 0, 0, 1});
    m.setPointer(0, 0, 4);
    CursorTracker t;
    const Shape s = shapeNow(t);
    ASSERT_EQ(s.image.width, 3);
    EXPECT_EQ(s.at(0, 0), 0xFF000000u);
    EXPECT_EQ(s.at(1, 0), 0u);
    // Inverting the screen has no alpha equivalent, so that pixel is expected as opaque white.
    // Mask 0xA0 is 10100000: the first and third pixels are set.
    EXPECT_EQ(s.at(2, 0), 0xFFFFFFFFu);
    EXPECT_EQ(s.mask, std::vector<uint8_t>{0xA0});
    EXPECT_EQ(s.hotX, 1);
}

TEST(CursorTracker, AHiddenCursorIsTheTransparentShapeWithItsLineOnce)
{
    SKIP_UNDER_EMULATION("each case runs in a fresh copy of the test program");
    // The line is printed once per process, so an earlier test could already have used it up.
    inFreshProcess([] {
        ScopedMachine m;
        solidCursor(m, 11, 4, 0, 0);
        m.setPointer(10, 10, 11, false);
        CursorTracker t;
        testing::internal::CaptureStderr();
        expectTransparent(shapeNow(t));
        expectTransparent(shapeNow(t));
        // The searched text has its newline directly after the message, so an appended error code
        // would bring the count to 0.
        const std::string err = testing::internal::GetCapturedStderr();
        // Nothing failed, so no error code (an older call's) goes with the line.
        EXPECT_EQ(countOf(err, "[cursor] nothing showing; sending a transparent shape\n"), 1) << err;
    });
}

TEST(CursorTracker, ChangedAnswersOncePerChangeWithANewSerial)
{
    ScopedMachine m;
    // Handle 11 gets no picture, since only changed() and serial are examined.
    m.setPointer(10, 10, 11);
    CursorTracker t;
    EXPECT_TRUE(t.changed());
    const uint64_t first = t.serial;
    EXPECT_FALSE(t.changed());
    m.setPointer(400, 300, 11);
    EXPECT_FALSE(t.changed()) << "a move alone is not a change";
    m.setPointer(400, 300, 11, false);
    EXPECT_TRUE(t.changed());
    const uint64_t second = t.serial;
    EXPECT_NE(second, first);
    m.setPointer(400, 300, 11, true);
    EXPECT_TRUE(t.changed());
    EXPECT_NE(t.serial, second) << "the same handle again still gets a new serial";
    // The low half carries the handle, the high half a count of changes: the first call, the
    // hiding and the return make 3.
    EXPECT_EQ(t.serial, 11u ^ (3ull << 32));
}

TEST(CursorTracker, AHandleGivenAnotherShapeIsNoticedAfter500Ms)
{
    ScopedMachine m;
    solidCursor(m, 11, 8, 1, 1, 0xFF0000FF);
    m.setPointer(10, 10, 11);
    CursorTracker t(ManualClock::now);
    EXPECT_EQ(shapeNow(t).at(0, 0), 0xFF0000FFu);
    // Another shape shows in what the icon information gives: here its size and hotspot.
    solidCursor(m, 11, 10, 2, 2, 0xFF00FF00);
    // Makes the icon query fail while the cached answer should be used; a query made now would
    // turn the pixel to 0.
    m.setFault("GetIconInfoExW", Json{{"lastError", 5}});
    EXPECT_EQ(shapeNow(t).at(0, 0), 0xFF0000FFu) << "within 500 ms no GDI call is made";
    // The fault must be gone before the next shape, whose re-examination is due at exactly 500 ms.
    m.edit([](Json &machine) { machine.erase("faults"); });
    ManualClock::advance(std::chrono::milliseconds(500));
    const Shape s = shapeNow(t);
    EXPECT_EQ(s.at(0, 0), 0xFF00FF00u);
    EXPECT_EQ(s.image.width, 10);
    EXPECT_EQ(s.hotX, 2);
}

TEST(CursorTracker, ANinthShapePushesOutTheEntryInTheLastPlace)
{
    ScopedMachine m;
    // The handle number becomes the blue byte, so each picture tells which cursor it came from.
    for (uint64_t h = 1; h <= 9; ++h)
        solidCursor(m, h, 2, 0, 0, 0xFF000000u | uint32_t(h));
    CursorTracker t(ManualClock::now);
    Shape s;
    for (uint64_t h = 1; h <= 8; ++h)
        t.shapeOf(reinterpret_cast<HCURSOR>(uintptr_t(h)), s.image, s.mask, s.hotX, s.hotY);
    // Order now 8 7 6 5 4 3 2 1; a hit on 1 swaps it to the front: 1 7 6 5 4 3 2 8.
    t.shapeOf(reinterpret_cast<HCURSOR>(uintptr_t(1)), s.image, s.mask, s.hotX, s.hotY);
    // The ninth shifts everything down and drops 8 (a strict LRU would drop 2).
    t.shapeOf(reinterpret_cast<HCURSOR>(uintptr_t(9)), s.image, s.mask, s.hotX, s.hotY);
    // From here on GDI refuses: only cached handles still give their shape.
    m.setFault("GetIconInfoExW", Json{{"lastError", 5}});
    // The manual clock has not moved, so cached entries are not due for re-examination. The cache
    // starts this loop as 9 1 7 6 5 4 3 2; 8 misses, its query fails and the transparent shape
    // gives 0.
    for (uint64_t h = 1; h <= 9; ++h) {
        t.shapeOf(reinterpret_cast<HCURSOR>(uintptr_t(h)), s.image, s.mask, s.hotX, s.hotY);
        const uint32_t want = h == 8 ? 0u : 0xFF000000u | uint32_t(h);
        EXPECT_EQ(s.at(0, 0), want) << h;
    }
}

TEST(CursorTracker, EachFailingCallGivesItsLineOnceAndAUsableAnswer)
{
    SKIP_UNDER_EMULATION("each case runs in a fresh copy of the test program");
    inFreshProcess([] {
        struct Case {
            const char *api;
            const char *line;
        } cases[] = {
            {"GetCursorInfo", "[cursor] GetCursorInfo would not answer (GetLastError 8)"},
            {"GetIconInfoExW", "[cursor] GetIconInfoExW refused the handle (GetLastError 8)"},
            {"CreateCompatibleDC", "[cursor] GDI would not draw the shape (GetLastError 8)"},
            {"CreateDIBSection", "[cursor] GDI would not draw the shape (GetLastError 8)"},
            {"DrawIconEx", "[cursor] GDI would not draw the shape (GetLastError 8)"},
            {"GdiFlush", "[cursor] GDI would not draw the shape (GetLastError 8)"},
        };
        std::set<std::string> said; // each line is said once per process, whichever call failed
        for (const Case &c : cases) {
            // A new machine and tracker per case start without the earlier fault, but the record
            // of printed lines belongs to the process and carries over.
            ScopedMachine m;
            solidCursor(m, 11, 4, 0, 0);
            m.setPointer(10, 10, 11);
            m.setFault(c.api, Json{{"lastError", 8}});
            CursorTracker t;
            testing::internal::CaptureStderr();
            expectTransparent(shapeNow(t));
            expectTransparent(shapeNow(t));
            const std::string err = testing::internal::GetCapturedStderr();
            // The four drawing calls share one line, so CreateCompatibleDC expects 1 and the three
            // after it 0. The insert happens once, as EXPECT_EQ evaluates each argument a single
            // time.
            EXPECT_EQ(countOf(err, c.line), said.insert(c.line).second ? 1 : 0) << c.api << ": " << err;
        }
    });
}

TEST(CursorTracker, ShapesWithoutBitmapsUseTheSystemSizeOrHaveNone)
{
    SKIP_UNDER_EMULATION("each case runs in a fresh copy of the test program");
    inFreshProcess([] {
        struct Case {
            int cursorSize;
            const char *line;
        } cases[] = {
            {32, "[cursor] no bitmap to measure; using the system cursor size\n"},
            {0, "[cursor] the shape has no size at all\n"},
        };
        for (const Case &c : cases) {
            // A cursor size of 32 gives a size to fall back on, 0 leaves none; either way nothing
            // can be drawn, so both rows end in the 1 pixel wide shape.
            ScopedMachine m(winshim::dumpJson(Json{{"cursorSize", c.cursorSize}}));
            m.setCursor(11, Json{{"width", 0}, {"height", 0}}, {}, {});
            m.setPointer(10, 10, 11);
            CursorTracker t;
            testing::internal::CaptureStderr();
            const Shape s = shapeNow(t);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(countOf(err, c.line), 1) << err;
            EXPECT_EQ(s.image.width, 1) << "a shape that cannot be drawn sends the transparent shape";
        }
    });
}
