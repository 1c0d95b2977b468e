// Blits off the screen DC into DIB sections: the simulated desktop's monitors as GDI would show them.
#include "winshim/display/SimDesktop.h"
#include "winshim/dxgi/DesktopBgra.h"
#include "winshim/gdi/GdiTable.h"
#include "winshim/gdi/WinGdi.h"
#include "winshim/machine/Machine.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using winshim::GdiBitmap;
using winshim::GdiDc;
using winshim::GdiTable;

constexpr int HighestStretchMode = HALFTONE;

BOOL fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// A rectangle of the virtual desktop as B, G, R, A rows, tightly packed, black where no monitor shows;
// with the monitors it read from.
struct ScreenArea {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    std::vector<std::string> monitors;

    // No bounds check: x and y count from the area's corner, not the desktop's. In an area 100
    // wide, at(3, 2) is byte (2 * 100 + 3) * 4 = 812.
    const uint8_t *at(int x, int y) const { return &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

// The screen DC shows every monitor in 8 bits, a half-float one as Windows converts it for GDI.
void copyMonitorPart(const winshim::SimMonitor &m, int left, int top, int right, int bottom, int areaX, int areaY,
                     ScreenArea &area)
{
    const size_t bytesPerPixel = size_t(m.bytesPerPixel());
    winshim::readMonitorPicture(m, [&](const uint8_t *picture) {
        for (int y = top; y < bottom; ++y) {
            // The source offset counts from the monitor's corner and the target offset from the
            // area's. With a monitor at x 1920 and an area from 1900, left is 1920: column 0 of
            // the picture goes to column 20 of the area.
            const uint8_t *from =
                picture + (size_t(y - m.y) * size_t(m.width) + size_t(left - m.x)) * bytesPerPixel;
            uint8_t *to = &area.pixels[(size_t(y - areaY) * size_t(area.width) + size_t(left - areaX)) * 4];
            winshim::toDesktopBgra(m.format, from, to, size_t(right - left));
        }
    });
}

ScreenArea readScreen(int x, int y, int width, int height)
{
    ScreenArea area;
    area.width = width;
    area.height = height;
    area.pixels.assign(size_t(width) * size_t(height) * 4, 0);
    for (const winshim::SimMonitor &m : winshim::simMonitors()) {
        if (!m.attached)
            continue;
        const int left = std::max(x, m.x), top = std::max(y, m.y);
        const int right = std::min(x + width, m.right()), bottom = std::min(y + height, m.bottom());
        // A monitor outside the rectangle is left out of the list as well, so blit does not count
        // it.
        if (left >= right || top >= bottom)
            continue;
        copyMonitorPart(m, left, top, right, bottom, x, y, area);
        area.monitors.push_back(m.name);
    }
    return area;
}

// The source span [first, end) that target pixel index of count covers, for a source of length.
void coveredSpan(int index, int count, int length, int &first, int &end)
{
    // The start rounds down and the end up, in 64 bits so the products cannot overflow. Five
    // source pixels onto two: index 0 takes [0, 3) and index 1 takes [2, 5), sharing pixel 2.
    // Enlarging two onto four, index 1 takes [0, 1).
    first = int(int64_t(index) * length / count);
    end = int((int64_t(index + 1) * length + count - 1) / count);
    end = std::max(end, first + 1);
}

void averagePixel(const ScreenArea &area, int dx, int dy, int width, int height, uint8_t *out)
{
    int x0, x1, y0, y1;
    coveredSpan(dx, width, area.width, x0, x1);
    coveredSpan(dy, height, area.height, y0, y1);
    // 32 bits hold the sum of about 16.8 million pixels at 255 each, the limit for the source
    // pixels behind one target pixel.
    uint32_t sums[4] = {0, 0, 0, 0};
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int k = 0; k < 4; ++k)
                sums[k] += area.at(x, y)[k];
    const uint32_t n = uint32_t((x1 - x0) * (y1 - y0));
    // Adding n / 2 rounds to nearest: a sum of 10 over 4 pixels gives 12 / 4 = 3 instead of 2.
    for (int k = 0; k < 4; ++k)
        out[k] = uint8_t((sums[k] + n / 2) / n);
}

const uint8_t *nearestPixel(const ScreenArea &area, int dx, int dy, int width, int height)
{
    // Samples at the target pixel's centre: five source pixels onto two give 5 / 4 = 1 and 15 / 4
    // = 3. The result stays below area.width, as 2 * dx + 1 is below 2 * width.
    const int sx = int((2 * int64_t(dx) + 1) * area.width / (2 * int64_t(width)));
    const int sy = int((2 * int64_t(dy) + 1) * area.height / (2 * int64_t(height)));
    return area.at(sx, sy);
}

// Called with the table's lock held: the DIB section selected into dc, or null.
GdiBitmap *targetOf(GdiTable &t, HDC dc)
{
    const auto found = t.dcs.find(reinterpret_cast<uintptr_t>(dc));
    if (found == t.dcs.end() || found->second.screen)
        return nullptr;
    // draw writes four bytes a pixel, so a bitmap without pixels or with another depth is refused.
    const auto bitmap = t.bitmaps.find(found->second.selected);
    if (bitmap == t.bitmaps.end() || !bitmap->second->bits || bitmap->second->bitsPerPixel != 32)
        return nullptr;
    return bitmap->second.get();
}

// Takes the table's lock itself; the mutex is not recursive, so call it without holding the lock.
bool isScreen(HDC dc)
{
    GdiTable &t = winshim::gdiTable();
    std::lock_guard<std::mutex> hold(t.lock);
    const auto found = t.dcs.find(reinterpret_cast<uintptr_t>(dc));
    return found != t.dcs.end() && found->second.screen;
}

// Lays area (the source rectangle) over width x height target pixels at (x, y), clipped to the DIB.
BOOL draw(HDC dc, int x, int y, int width, int height, const ScreenArea &area)
{
    GdiTable &t = winshim::gdiTable();
    // Held through the whole drawing, because target points into the table and another thread
    // could otherwise remove the bitmap.
    std::lock_guard<std::mutex> hold(t.lock);
    GdiBitmap *target = targetOf(t, dc);
    if (!target)
        return fail(ERROR_INVALID_HANDLE);
    const int mode = t.dcs[reinterpret_cast<uintptr_t>(dc)].stretchMode;
    const bool same = area.width == width && area.height == height;
    const int rows = std::abs(target->height);
    for (int dy = 0; dy < height; ++dy) {
        const int ty = y + dy;
        // Clipping skips pixels without shifting the rest: dx and dy keep counting from the
        // rectangle's corner, so the scale holds.
        if (ty < 0 || ty >= rows)
            continue;
        // A positive height means the bottom row is stored first: with 10 rows, ty 0 lands in row
        // 9.
        const int row = target->height < 0 ? ty : rows - 1 - ty;
        for (int dx = 0; dx < width; ++dx) {
            const int tx = x + dx;
            if (tx < 0 || tx >= target->width)
                continue;
            uint8_t *out = &target->bits[(size_t(row) * size_t(target->width) + size_t(tx)) * 4];
            // Equal sizes copy pixels unchanged whatever the mode. Otherwise COLORONCOLOR picks
            // single pixels, and the other modes, the default included, average.
            if (same)
                std::memcpy(out, area.at(dx, dy), 4);
            else if (mode == COLORONCOLOR)
                std::memcpy(out, nearestPixel(area, dx, dy, width, height), 4);
            else
                averagePixel(area, dx, dy, width, height, out);
        }
    }
    return TRUE;
}

BOOL blit(const char *api, HDC dc, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
          int sourceWidth, int sourceHeight, DWORD rop)
{
    if (winshim::gdiFaulted(api))
        return FALSE;
    if (rop != SRCCOPY || width < 1 || height < 1 || sourceWidth < 1 || sourceHeight < 1)
        return fail(ERROR_INVALID_PARAMETER);
    if (!isScreen(source))
        return fail(ERROR_INVALID_HANDLE);
    // Taken before readScreen, so that the stamp noted below dates from before the pixels were
    // read, not after.
    const int64_t stamp = winshim::machineStamp();
    const ScreenArea area = readScreen(sourceX, sourceY, sourceWidth, sourceHeight);
    if (!draw(dc, x, y, width, height, area))
        return FALSE;
    // Reached after a successful draw alone; a blit across two monitors counts once for each.
    for (const std::string &monitor : area.monitors) {
        winshim::tallyMonitor(monitor, "blits");
        winshim::noteCaughtUp(monitor, "gdi", stamp, 2);
    }
    return TRUE;
}

} // namespace

HDC WINAPI GetDC(HWND window)
{
    if (winshim::gdiFaulted("GetDC"))
        return nullptr;
    if (window) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    GdiTable &t = winshim::gdiTable();
    std::lock_guard<std::mutex> hold(t.lock);
    // Handles go up in fours from 0x3000, so they start out nonzero and clear of StockBitmap at
    // 0x2FFC.
    const uintptr_t handle = t.next;
    t.next += 4;
    t.dcs[handle].screen = true;
    return reinterpret_cast<HDC>(handle);
}

int WINAPI ReleaseDC(HWND, HDC dc)
{
    GdiTable &t = winshim::gdiTable();
    std::lock_guard<std::mutex> hold(t.lock);
    const auto found = t.dcs.find(reinterpret_cast<uintptr_t>(dc));
    // A memory DC is refused here and left in the table.
    if (found == t.dcs.end() || !found->second.screen)
        return 0;
    t.dcs.erase(found);
    return 1;
}

BOOL WINAPI BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop)
{
    return blit("BitBlt", dc, x, y, width, height, source, sourceX, sourceY, width, height, rop);
}

BOOL WINAPI StretchBlt(HDC dc, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                       int sourceWidth, int sourceHeight, DWORD rop)
{
    return blit("StretchBlt", dc, x, y, width, height, source, sourceX, sourceY, sourceWidth, sourceHeight, rop);
}

int WINAPI SetStretchBltMode(HDC dc, int mode)
{
    if (winshim::gdiFaulted("SetStretchBltMode"))
        return 0;
    GdiTable &t = winshim::gdiTable();
    std::lock_guard<std::mutex> hold(t.lock);
    const auto found = t.dcs.find(reinterpret_cast<uintptr_t>(dc));
    // Accepted modes start at 1, so a returned 0 can stand for failure.
    if (found == t.dcs.end() || mode < winshim::GdiBlackOnWhite || mode > HighestStretchMode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int previous = found->second.stretchMode;
    found->second.stretchMode = mode;
    return previous;
}

BOOL WINAPI SetBrushOrgEx(HDC dc, int x, int y, POINT *previous)
{
    GdiTable &t = winshim::gdiTable();
    std::lock_guard<std::mutex> hold(t.lock);
    const auto found = t.dcs.find(reinterpret_cast<uintptr_t>(dc));
    if (found == t.dcs.end())
        return fail(ERROR_INVALID_HANDLE);
    // Copied out before the new origin overwrites it.
    if (previous)
        *previous = {found->second.brushX, found->second.brushY};
    found->second.brushX = x;
    found->second.brushY = y;
    return TRUE;
}

BOOL WINAPI EqualRect(const RECT *first, const RECT *second)
{
    // A null pointer compares unequal, even to another null.
    if (!first || !second)
        return FALSE;
    return first->left == second->left && first->top == second->top && first->right == second->right
        && first->bottom == second->bottom;
}
