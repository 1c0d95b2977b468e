/*
 * Answers a set of GDI calls from one process-wide table of bitmaps and memory DCs, with the
 * pointer and the cursor shapes read from the simulated machine. A caller that draws makes a DC
 * and a DIB section, selects the section into the DC, draws an icon there and reads the pixels
 * through the pointer the section gave it. Each bitmap counts the DCs it is selected into, and
 * that count keeps DeleteObject from freeing pixels a DC still draws on. The table's lock guards
 * each lookup and change.
 */
#include "winshim/gdi/WinGdi.h"

#include "winshim/base/Utf.h"
#include "winshim/display/SimDesktop.h"
#include "winshim/gdi/GdiTable.h"
#include "winshim/gdi/SimCursors.h"
#include "winshim/machine/Machine.h"

#include <algorithm>
#include <cstring>

namespace {

using winshim::GdiBitmap;
using winshim::GdiTable;
using winshim::StockBitmap;

GdiTable &table()
{
    return winshim::gdiTable();
}

bool faulted(const char *api)
{
    return winshim::gdiFaulted(api);
}

bool fail(DWORD error)
{
    SetLastError(error);
    return false;
}

// The table takes ownership. The lock is taken here and is not recursive, so a caller must not
// hold it already.
uintptr_t addBitmap(std::unique_ptr<GdiBitmap> bitmap)
{
    GdiTable &t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    const uintptr_t handle = t.next;
    t.next += 4;
    t.bitmaps[handle] = std::move(bitmap);
    return handle;
}

// Sets a size and depth and allocates no pixels, which is enough for GetObjectW to report on it.
// The handle belongs to the caller of GetIconInfoExW, who has to delete it.
HBITMAP iconBitmap(int width, int height, int bitsPerPixel)
{
    auto bitmap = std::make_unique<GdiBitmap>();
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = bitsPerPixel;
    return reinterpret_cast<HBITMAP>(addBitmap(std::move(bitmap)));
}

void copyName(const std::string &text, WCHAR *out)
{
    const std::u16string wide = winshim::toUtf16(text);
    const size_t n = std::min(wide.size(), size_t(MAX_PATH_ICON - 1));
    std::copy_n(wide.begin(), n, out);
    out[n] = 0;
}

// A colour cursor whose alpha bytes are all zero is drawn through its mask instead, since blending
// it would leave the target as it was.
bool anyAlpha(const winshim::SimCursor &c)
{
    for (size_t i = 3; i < c.colourPixels.size(); i += 4)
        if (c.colourPixels[i])
            return true;
    return false;
}

// One cursor pixel laid onto a B, G, R, A target pixel the way the flags ask.
void drawPixel(const winshim::SimCursor &c, size_t at, bool alpha, UINT flags, uint8_t *target)
{
    const uint8_t screen = c.andMask[at] ? 0xFF : 0x00;
    // An equality and not a bit test: DI_NORMAL (3) has the mask bit as well and has to go on to
    // the full drawing below.
    if (flags == DI_MASK) {
        target[0] = target[1] = target[2] = screen;
        target[3] = 0;
        return;
    }
    if (alpha) {
        const uint8_t *s = &c.colourPixels[at * 4];
        const unsigned a = s[3];
        // Adding 127 rounds the division to the nearest value: 200 at alpha 128 over 100 gives
        // (25600 + 12700 + 127) / 255 = 150.
        for (int k = 0; k < 3; ++k)
            target[k] = uint8_t((s[k] * a + target[k] * (255 - a) + 127) / 255);
        target[3] = uint8_t(a + (target[3] * (255 - a) + 127) / 255);
        return;
    }
    // AND, then XOR. With the mask set an image byte of 0xFF inverts the target (0x30 becomes
    // 0xCF) and 0 leaves it; with the mask clear the image byte replaces it. The target's fourth
    // byte stays as it was.
    for (int k = 0; k < 3; ++k) {
        const uint8_t image = c.colour ? c.colourPixels[at * 4 + size_t(k)] : (c.xorMask[at] ? 0xFF : 0x00);
        target[k] = uint8_t((target[k] & screen) ^ image);
    }
}

} // namespace

namespace winshim {

GdiTable &gdiTable()
{
    static GdiTable *t = new GdiTable;
    return *t;
}

// Turns a fault set up for this call into its failure, with ERROR_INVALID_PARAMETER as the last
// error unless the fault names another.
bool gdiFaulted(const char *api)
{
    Json fault;
    if (!takeFault(api, fault))
        return false;
    SetLastError(DWORD(intOf(member(fault, "lastError"), ERROR_INVALID_PARAMETER)));
    return true;
}

size_t gdiObjectCount()
{
    GdiTable &t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    return t.bitmaps.size() + t.dcs.size();
}

} // namespace winshim

BOOL WINAPI GetCursorInfo(CURSORINFO *info)
{
    if (!info || info->cbSize != sizeof(CURSORINFO))
        return fail(ERROR_INVALID_PARAMETER);
    if (faulted("GetCursorInfo"))
        return FALSE;
    const winshim::SimPointer pointer = winshim::simPointer();
    info->flags = pointer.visible ? CURSOR_SHOWING : 0;
    info->hCursor = reinterpret_cast<HCURSOR>(uintptr_t(winshim::simCursorHandle()));
    info->ptScreenPos = {pointer.x, pointer.y};
    return TRUE;
}

BOOL WINAPI GetIconInfoExW(HICON icon, ICONINFOEXW *info)
{
    if (!info || info->cbSize != sizeof(ICONINFOEXW))
        return fail(ERROR_INVALID_PARAMETER);
    if (faulted("GetIconInfoExW"))
        return FALSE;
    winshim::SimCursor c;
    if (!icon || !winshim::simCursor(reinterpret_cast<uintptr_t>(icon), c))
        return fail(ERROR_INVALID_CURSOR_HANDLE);
    info->fIcon = FALSE;
    info->xHotspot = DWORD(c.hotX);
    info->yHotspot = DWORD(c.hotY);
    // A monochrome cursor gives no colour bitmap but a mask of twice the height, the AND rows
    // above the XOR rows: 32 x 32 becomes 32 x 64.
    info->hbmColor = c.colour ? iconBitmap(c.width, c.height, 32) : nullptr;
    info->hbmMask = iconBitmap(c.width, c.colour ? c.height : c.height * 2, 1);
    info->wResID = WORD(c.resourceId);
    copyName(c.module, info->szModName);
    copyName(c.resource, info->szResName);
    return TRUE;
}

int WINAPI GetObjectW(HGDIOBJ object, int size, void *out)
{
    if (faulted("GetObjectW"))
        return 0;
    GdiTable &t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    const auto found = t.bitmaps.find(reinterpret_cast<uintptr_t>(object));
    if (found == t.bitmaps.end() || !out || size < int(sizeof(BITMAP)))
        return fail(ERROR_INVALID_PARAMETER);
    const GdiBitmap &b = *found->second;
    BITMAP bm{};
    bm.bmWidth = b.width;
    bm.bmHeight = std::abs(b.height);
    // Rows are padded to whole 16-bit words: 33 pixels of 1 bit take (33 + 15) / 16 = 3 words, so
    // 6 bytes.
    bm.bmWidthBytes = ((b.width * b.bitsPerPixel + 15) / 16) * 2;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = WORD(b.bitsPerPixel);
    bm.bmBits = b.bits.get();
    std::memcpy(out, &bm, sizeof bm);
    return int(sizeof bm);
}

BOOL WINAPI DeleteObject(HGDIOBJ object)
{
    if (faulted("DeleteObject"))
        return FALSE;
    const uintptr_t handle = reinterpret_cast<uintptr_t>(object);
    if (handle == StockBitmap)
        return TRUE;
    GdiTable &t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    const auto found = t.bitmaps.find(handle);
    if (found == t.bitmaps.end() || found->second->selectedBy > 0)
        return fail(ERROR_INVALID_PARAMETER);
    t.bitmaps.erase(found);
    return TRUE;
}

HDC WINAPI CreateCompatibleDC(HDC)
{
    if (faulted("CreateCompatibleDC"))
        return nullptr;
    GdiTable &t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    const uintptr_t handle = t.next;
    t.next += 4;
    t.dcs[handle].selected = StockBitmap;
    return reinterpret_cast<HDC>(handle);
}

BOOL WINAPI DeleteDC(HDC dc)
{
    if (faulted("DeleteDC"))
        return FALSE;
    GdiTable &t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    const auto found = t.dcs.find(reinterpret_cast<uintptr_t>(dc));
    if (found == t.dcs.end())
        return fail(ERROR_INVALID_HANDLE);
    // The DC gives up its selection, so the bitmap can be deleted afterwards.
    const auto bitmap = t.bitmaps.find(found->second.selected);
    if (bitmap != t.bitmaps.end())
        --bitmap->second->selectedBy;
    t.dcs.erase(found);
    return TRUE;
}

HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO *info, UINT usage, void **bits, HANDLE section, DWORD)
{
    // Cleared ahead of the checks, so a failed call leaves no stale pointer with the caller.
    if (bits)
        *bits = nullptr;
    if (faulted("CreateDIBSection"))
        return nullptr;
    if (!info || !bits || section || usage != DIB_RGB_COLORS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BITMAPINFOHEADER &h = info->bmiHeader;
    // With 32 bits a pixel the rows need no padding, which DrawIconEx relies on. A negative height
    // means that the top row comes first.
    if (h.biSize != sizeof(BITMAPINFOHEADER) || h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth < 1
        || h.biHeight == 0 || h.biPlanes != 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto bitmap = std::make_unique<GdiBitmap>();
    bitmap->width = h.biWidth;
    bitmap->height = h.biHeight;
    const size_t bytes = size_t(h.biWidth) * size_t(std::abs(h.biHeight)) * 4;
    // The parentheses zero the pixels. The table's bitmap owns them, so the pointer given out is
    // good until DeleteObject erases the entry.
    bitmap->bits.reset(new uint8_t[bytes]());
    *bits = bitmap->bits.get();
    return reinterpret_cast<HBITMAP>(addBitmap(std::move(bitmap)));
}

HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object)
{
    if (faulted("SelectObject"))
        return nullptr;
    GdiTable &t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    const auto found = t.dcs.find(reinterpret_cast<uintptr_t>(dc));
    const uintptr_t handle = reinterpret_cast<uintptr_t>(object);
    const auto bitmap = t.bitmaps.find(handle);
    // Both handles are checked before a count changes, so a refused call leaves the old selection
    // whole.
    if (found == t.dcs.end() || (bitmap == t.bitmaps.end() && handle != StockBitmap)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const auto old = t.bitmaps.find(found->second.selected);
    if (old != t.bitmaps.end())
        --old->second->selectedBy;
    if (bitmap != t.bitmaps.end())
        ++bitmap->second->selectedBy;
    const uintptr_t previous = found->second.selected;
    found->second.selected = handle;
    return reinterpret_cast<HGDIOBJ>(previous);
}

BOOL WINAPI DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT, HBRUSH, UINT flags)
{
    if (faulted("DrawIconEx"))
        return FALSE;
    winshim::SimCursor c;
    if (!icon || !winshim::simCursor(reinterpret_cast<uintptr_t>(icon), c) || c.width < 1 || c.height < 1)
        return fail(ERROR_INVALID_CURSOR_HANDLE);
    if ((flags & DI_NORMAL) == 0)
        return fail(ERROR_INVALID_PARAMETER);
    width = width > 0 ? width : c.width;
    height = height > 0 ? height : c.height;
    GdiTable &t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    const auto found = t.dcs.find(reinterpret_cast<uintptr_t>(dc));
    if (found == t.dcs.end())
        return fail(ERROR_INVALID_HANDLE);
    const auto bitmap = t.bitmaps.find(found->second.selected);
    if (bitmap == t.bitmaps.end() || !bitmap->second->bits)
        return TRUE; // drawing into the stock bitmap shows nothing anywhere
    GdiBitmap &b = *bitmap->second;
    const int rows = std::abs(b.height);
    const bool alpha = c.colour && anyAlpha(c);
    for (int dy = 0; dy < height; ++dy) {
        const int ty = y + dy;
        if (ty < 0 || ty >= rows)
            continue;
        // A positive height stores the bottom row first: row 0 of a 64-row bitmap lies at row 63
        // in memory.
        const int row = b.height < 0 ? ty : rows - 1 - ty;
        // A 32-row cursor drawn 64 high uses row 31 * 32 / 64 = 15 for dy 31. As dy is below
        // height, the result stays below the cursor's height.
        const size_t sy = size_t(int64_t(dy) * c.height / height);
        for (int dx = 0; dx < width; ++dx) {
            const int tx = x + dx;
            if (tx < 0 || tx >= b.width)
                continue;
            const size_t sx = size_t(int64_t(dx) * c.width / width);
            drawPixel(c, sy * size_t(c.width) + sx, alpha, flags & DI_NORMAL,
                      &b.bits[(size_t(row) * size_t(b.width) + size_t(tx)) * 4]);
        }
    }
    return TRUE;
}

BOOL WINAPI GdiFlush()
{
    return faulted("GdiFlush") ? FALSE : TRUE;
}
