// GDI's cursor calls on the simulated machine: the current cursor, its icon information and bitmaps,
// memory DCs with DIB sections, drawing colour and monochrome cursors at their size and scaled, and
// the fault plan reaching each call.
#include "winshim/support/DibTarget.h"
#include "winshim/support/ScopedMachine.h"

#include "winapi.h"
#include "winshim/gdi/SimCursors.h"

#include <gtest/gtest.h>

#include <cstring>

using winshim::Json;

namespace {

// A 2 x 2 colour cursor: opaque red, half-transparent green, transparent, opaque white.
void twoByTwo(ScopedMachine &machine, uint64_t handle)
{
    // The pixels are four bytes each in the order blue, green, red, alpha, so 0, 0, 255, 255 is
    // the opaque red one. The transparent pixel still carries the colour 9, 9, 9, which would show
    // up in a draw that ignored its alpha.
    machine.setCursor(handle,
                      Json{{"width", 2},
                           {"height", 2},
                           {"hotspot", {1, 0}},
                           {"resourceId", 32512},
                           {"module", "user32.dll"},
                           {"resource", "arrow"}},
                      {0, 0, 255, 255, 0, 255, 0, 128, 9, 9, 9, 0, 255, 255, 255, 255}, {});
}

// A monochrome 2 x 1 cursor: black (AND 0, XOR 0) then inverting (AND 1, XOR 1).
void monochrome(ScopedMachine &machine, uint64_t handle)
{
    // The image list is empty and the masks take one byte a pixel, the AND row before the XOR row:
    // 0, 1 and then 0, 1. The empty image is what makes GetIconInfoExW give no colour bitmap for
    // this cursor.
    machine.setCursor(handle, Json{{"width", 2}, {"height", 1}}, {}, {0, 1, 0, 1});
}

} // namespace

TEST(Gdi, CursorInfoReportsHandlePositionAndVisibility)
{
    ScopedMachine machine;
    // No cursor is registered under 77: the call reports the handle without needing an image
    // behind it.
    machine.setPointer(100, 50, 77);
    CURSORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetCursorInfo(&info));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(info.hCursor), 77u);
    EXPECT_EQ(info.flags, CURSOR_SHOWING);
    EXPECT_EQ(info.ptScreenPos.x, 100);
    EXPECT_EQ(info.ptScreenPos.y, 50);
    machine.setPointer(100, 50, 77, false);
    ASSERT_TRUE(GetCursorInfo(&info));
    EXPECT_EQ(info.flags, 0u);
    // cbSize is how the call recognises the structure, so a size that does not match must be
    // refused even though the buffer itself is large enough.
    info.cbSize = 20;
    EXPECT_FALSE(GetCursorInfo(&info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Gdi, IconInfoGivesBitmapsTheCallerMeasuresAndDeletes)
{
    ScopedMachine machine;
    twoByTwo(machine, 5);
    monochrome(machine, 6);
    // Counted after the cursors are registered and before the first bitmap is handed out, so the
    // equal count at the end shows that the deletes gave back everything the calls made.
    const size_t before = winshim::gdiObjectCount();
    ICONINFOEXW info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetIconInfoExW(reinterpret_cast<HICON>(uintptr_t(5)), &info));
    EXPECT_EQ(info.xHotspot, 1u);
    EXPECT_EQ(info.wResID, 32512);
    EXPECT_EQ(info.szModName[0], u'u');
    // "arrow" fills the indexes 0 to 4, so index 5 must hold the terminating zero.
    EXPECT_EQ(info.szResName[5], 0);
    BITMAP bm{};
    ASSERT_EQ(GetObjectW(info.hbmColor, sizeof bm, &bm), int(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 2);
    EXPECT_EQ(bm.bmHeight, 2);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    EXPECT_TRUE(DeleteObject(info.hbmColor));
    EXPECT_TRUE(DeleteObject(info.hbmMask));
    // info still holds the deleted colour bitmap's handle, so the null below shows that the call
    // writes the field for a monochrome cursor too.
    ASSERT_TRUE(GetIconInfoExW(reinterpret_cast<HICON>(uintptr_t(6)), &info));
    EXPECT_EQ(info.hbmColor, nullptr);
    ASSERT_EQ(GetObjectW(info.hbmMask, sizeof bm, &bm), int(sizeof bm));
    EXPECT_EQ(bm.bmHeight, 2) << "the AND and XOR masks stacked";
    EXPECT_TRUE(DeleteObject(info.hbmMask));
    EXPECT_EQ(winshim::gdiObjectCount(), before);
    EXPECT_FALSE(GetIconInfoExW(reinterpret_cast<HICON>(uintptr_t(7)), &info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_CURSOR_HANDLE);
}

TEST(Gdi, DrawIconExBlendsColourCursorsPremultiplied)
{
    ScopedMachine machine;
    twoByTwo(machine, 5);
    DibTarget s(3, 3);
    ASSERT_NE(s.bits, nullptr);
    // Drawn at (1, 1), the cursor covers the pixels (1, 1) to (2, 2) and leaves row 0 and column 0
    // as they were.
    ASSERT_TRUE(DrawIconEx(s.dc, 1, 1, reinterpret_cast<HICON>(uintptr_t(5)), 2, 2, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(s.at(0, 0), 0u);
    EXPECT_EQ(s.at(1, 1), 0xFFFF0000u);
    // Green 255 at alpha 128 is stored as 255 x 128 / 255 = 128, so both the alpha and the green
    // byte are 0x80.
    EXPECT_EQ(s.at(2, 1), 0x80008000u);
    EXPECT_EQ(s.at(1, 2), 0u);
    EXPECT_EQ(s.at(2, 2), 0xFFFFFFFFu);
}

TEST(Gdi, DrawIconExScalesToTheNearestPixel)
{
    ScopedMachine machine;
    twoByTwo(machine, 5);
    DibTarget s(4, 4);
    // At twice the size each source pixel fills a 2 x 2 block: (1, 1) comes from source (0, 0),
    // (3, 3) from (1, 1), and (0, 3) from the transparent (0, 1).
    ASSERT_TRUE(DrawIconEx(s.dc, 0, 0, reinterpret_cast<HICON>(uintptr_t(5)), 4, 4, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(s.at(1, 1), 0xFFFF0000u);
    EXPECT_EQ(s.at(3, 3), 0xFFFFFFFFu);
    EXPECT_EQ(s.at(0, 3), 0u);
}

TEST(Gdi, MonochromeCursorsDrawTheirImageAndTheirMask)
{
    ScopedMachine machine;
    monochrome(machine, 6);
    DibTarget s(2, 1);
    const HICON icon = reinterpret_cast<HICON>(uintptr_t(6));
    // A width and height of 0 without DI_DEFAULTSIZE mean the cursor's own size, here 2 x 1.
    ASSERT_TRUE(DrawIconEx(s.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
    // A target pixel becomes (target AND mask) XOR image. The first is 0 AND 0 XOR 0, black; the
    // second keeps its zero and is inverted to white. The alpha byte stays 0.
    EXPECT_EQ(s.at(0, 0), 0u);
    EXPECT_EQ(s.at(1, 0), 0x00FFFFFFu) << "inverting zero gives white";
    // Two pixels of four bytes. Without the clearing, the white left by the first draw could pass
    // for the mask's.
    std::memset(s.bits, 0, 8);
    ASSERT_TRUE(DrawIconEx(s.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_MASK));
    EXPECT_EQ(s.at(0, 0), 0u);
    EXPECT_EQ(s.at(1, 0), 0x00FFFFFFu);
}

TEST(Gdi, ASelectedBitmapIsNotDeletedAndSystemMetricsGiveTheCursorSize)
{
    ScopedMachine machine(R"({"cursorSize": 48})");
    DibTarget s(1, 1);
    // The bitmap is still selected into the target's DC, which is why the delete is refused.
    EXPECT_FALSE(DeleteObject(s.dib));
    EXPECT_EQ(GetSystemMetrics(SM_CXCURSOR), 48);
    EXPECT_EQ(GetSystemMetrics(SM_CYCURSOR), 48);
}

TEST(Gdi, EveryCallCanFailThroughTheFaultPlan)
{
    ScopedMachine machine;
    twoByTwo(machine, 5);
    const char *apis[] = {"GetCursorInfo",    "GetIconInfoExW", "CreateCompatibleDC",
                          "CreateDIBSection", "DrawIconEx",     "GdiFlush"};
    // With times at 1 each call fails once and then works again, which the second
    // CreateCompatibleDC and the second GdiFlush rely on.
    for (const char *api : apis)
        machine.setFault(api, Json{{"lastError", 8}, {"times", 1}});
    CURSORINFO ci{};
    ci.cbSize = sizeof ci;
    EXPECT_FALSE(GetCursorInfo(&ci));
    EXPECT_EQ(GetLastError(), 8u);
    ICONINFOEXW ii{};
    ii.cbSize = sizeof ii;
    EXPECT_FALSE(GetIconInfoExW(reinterpret_cast<HICON>(uintptr_t(5)), &ii));
    EXPECT_EQ(CreateCompatibleDC(nullptr), nullptr);
    // The call above used up the fault, so this one yields the real DC that the remaining calls
    // need.
    const HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    // A valid top-down 2 x 2 header (the height is negative), so that the fault alone can make the
    // call fail.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void *bits = nullptr;
    EXPECT_EQ(CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
    EXPECT_FALSE(DrawIconEx(dc, 0, 0, reinterpret_cast<HICON>(uintptr_t(5)), 2, 2, 0, nullptr, DI_NORMAL));
    EXPECT_FALSE(GdiFlush());
    EXPECT_TRUE(GdiFlush());
    EXPECT_TRUE(DeleteDC(dc));
}
