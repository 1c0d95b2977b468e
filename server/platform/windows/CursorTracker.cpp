/*
 * Turns the current Windows cursor into pixels, a 1-bit mask and a hotspot. A request passes
 * through shapeOf to extract, which first looks among the kept entries, then measures the handle,
 * and draws it only when no entry matches the measurements. Drawing goes through one reused DIB
 * section, whose bits are copied into the entry before the caller gets its own copy. A failure on
 * the way ends in a transparent 1 x 1 shape and a complaint logged once. Change detection stands
 * apart: it compares handle and visibility only and touches none of the kept shapes.
 */
#include "server/platform/windows/CursorTracker.h"

#include "common/windows/GdiObjectOwner.h"
#include "server/base/ColorSIMD.h"
#include "server/base/Log.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace Vymora {

namespace {

// The values index messageTexts, afterFailedCall and the flags in sayOnce, so a new one goes
// before MessageCount and needs an entry at the same position in both tables.
enum Message { NoCursorInfo, NothingShowing, IconRefused, NoBitmap, NoSize, NoDraw, MessageCount };

const char *const messageTexts[MessageCount] = {
    "GetCursorInfo would not answer",    "nothing showing; sending a transparent shape",
    "GetIconInfoExW refused the handle", "no bitmap to measure; using the system cursor size",
    "the shape has no size at all",      "GDI would not draw the shape",
};

// Whether the message follows a call that failed; the others follow calls that worked, and the last
// error they would show is an older call's.
const bool afterFailedCall[MessageCount] = {true, false, true, false, false, true};

// A cursor that cannot be read usually stays that way, so each complaint is made once per process.
void sayOnce(Message m)
{
    static std::atomic<bool> said[MessageCount];
    // Read before anything else runs, because logging may itself change the thread's last error.
    const DWORD error = GetLastError();
    if (said[m].exchange(true))
        return;
    if (afterFailedCall[m])
        logErr("[cursor] %s (GetLastError %lu)", messageTexts[m], static_cast<unsigned long>(error));
    else
        logErr("[cursor] %s", messageTexts[m]);
}

constexpr int64_t RecheckNs = 500'000'000;
constexpr int32_t MaxSide = 256;
constexpr uint8_t MaskThreshold = 96;

// A hash of a module or resource name; the starting value is our own, not the usual FNV basis.
uint64_t nameHash(const WCHAR *name)
{
    uint64_t hash = 0x14650FB0739D0383ull;
    // The bound is MAX_PATH, the length of the name arrays in ICONINFOEXW, so a name without a
    // terminator cannot lead the loop past its array.
    for (int i = 0; i < 260 && name[i]; ++i)
        hash = (hash ^ uint64_t(uint16_t(name[i]))) * 0x100000001B3ull;
    return hash;
}

// On failure width and height keep what the caller put there; measure relies on this by starting
// them at 0.
bool bitmapSize(HBITMAP bitmap, int32_t &width, int32_t &height)
{
    BITMAP bm{};
    if (!bitmap || GetObjectW(bitmap, sizeof bm, &bm) != int(sizeof bm))
        return false;
    width = bm.bmWidth;
    height = bm.bmHeight;
    return true;
}

// Keeps the buffer when it already fits, so repeated calls at one size do not allocate. The byte
// count is compared too, because callers fill the image with a single memcpy of tightly packed
// rows.
void sizeLike(Image &image, int32_t w, int32_t h)
{
    if (image.width != w || image.height != h || !(image.format == nativePixelFormat()) || image.external
        || image.pixels.size() != size_t(w) * size_t(h) * 4)
        image.allocate(w, h, nativePixelFormat());
}

} // namespace

CursorTracker::~CursorTracker()
{
    // dib is a raw handle that no member frees, and it has to be deselected while dc still exists.
    releaseDib();
}

bool CursorTracker::changed()
{
    CURSORINFO info{};
    info.cbSize = sizeof info;
    if (!GetCursorInfo(&info))
        return false;
    const int32_t showing = (info.flags & CURSOR_SHOWING) ? 1 : 0;
    if (info.hCursor == lastHandle && showing == lastShowing)
        return false;
    lastHandle = info.hCursor;
    lastShowing = showing;
    ++changeCount;
    // The count sits in the upper half, so a handle that comes back later still gives a new
    // serial: handle 0x10003 at the second change gives 0x200010003.
    serial = uint64_t(reinterpret_cast<uintptr_t>(info.hCursor)) ^ (uint64_t(uint32_t(changeCount)) << 32);
    return true;
}

bool CursorTracker::shape(Image &image, std::vector<uint8_t> &mask, int32_t &hotX, int32_t &hotY)
{
    CURSORINFO info{};
    info.cbSize = sizeof info;
    if (GetCursorInfo(&info))
        return shapeOf((info.flags & CURSOR_SHOWING) ? info.hCursor : nullptr, image, mask, hotX, hotY);
    sayOnce(NoCursorInfo);
    sayOnce(NothingShowing);
    transparentShape(image, mask, hotX, hotY);
    return true;
}

bool CursorTracker::shapeOf(HCURSOR handle, Image &image, std::vector<uint8_t> &mask, int32_t &hotX, int32_t &hotY)
{
    if (handle && extract(handle, image, mask, hotX, hotY))
        return true;
    // Only the null handle is reported here; when extract fails, the step that failed has already
    // complained.
    if (!handle)
        sayOnce(NothingShowing);
    transparentShape(image, mask, hotX, hotY);
    return true;
}

void CursorTracker::transparentShape(Image &image, std::vector<uint8_t> &mask, int32_t &hotX, int32_t &hotY)
{
    if (!transparentBuilt) {
        transparentImage.allocate(1, 1, nativePixelFormat());
        std::memset(transparentImage.mutableData(), 0, 4);
        transparentMask.assign(1, 0);
        transparentBuilt = true;
    }
    image.copyFrom(&transparentImage);
    mask = transparentMask;
    hotX = 0;
    hotY = 0;
}

bool CursorTracker::extract(HCURSOR handle, Image &image, std::vector<uint8_t> &mask, int32_t &hotX, int32_t &hotY)
{
    const int64_t now = clock();
    for (size_t i = 0; i < CacheSize; ++i) {
        if (!cache[i].valid || cache[i].handle != handle)
            continue;
        // The age runs from the last use, which useEntry renews: a handle asked for every 100 ms
        // keeps being answered here, without a call to GetIconInfoExW.
        if (now - cache[i].lastUsedNs < RecheckNs) {
            useEntry(i, image, mask, hotX, hotY, now);
            return true;
        }
        // An entry too old to be believed by its handle alone is not dropped; it may still match
        // once the handle is measured.
        break;
    }
    Entry key;
    key.handle = handle;
    if (!measure(handle, key))
        return false;
    // Same handle, size, hotspot, resource and names: taken as the same shape, so the kept pixels
    // serve again and the drawing is saved.
    for (size_t i = 0; i < CacheSize; ++i) {
        const Entry &e = cache[i];
        if (e.valid && e.handle == handle && e.width == key.width && e.height == key.height
            && e.xHotspot == key.xHotspot && e.yHotspot == key.yHotspot && e.resourceId == key.resourceId
            && e.nameKey == key.nameKey) {
            useEntry(i, image, mask, hotX, hotY, now);
            return true;
        }
    }
    const int32_t cw = std::min(key.width, MaxSide);
    const int32_t ch = std::min(key.height, MaxSide);
    if (!render(handle, cw, ch, key.shape, key.mask)) {
        sayOnce(NoDraw);
        return false;
    }
    // The hotspot shrinks with the shape: at width 512 drawn as 256, an xHotspot of 100 becomes
    // 50. The product is taken in 64 bits against overflow, the clamp keeps the result inside the
    // shape, and measure guarantees a divisor of at least 1.
    key.hotX = std::clamp<int32_t>(int32_t(int64_t(key.xHotspot) * cw / key.width), 0, cw - 1);
    key.hotY = std::clamp<int32_t>(int32_t(int64_t(key.yHotspot) * ch / key.height), 0, ch - 1);
    key.lastUsedNs = now;
    key.valid = true;
    // Every entry moves back one slot and the last one is overwritten, which frees the front for
    // the new shape.
    std::move_backward(cache.begin(), cache.end() - 1, cache.end());
    cache[0] = std::move(key);
    useEntry(0, image, mask, hotX, hotY, now);
    return true;
}

// Fills key's measures and names from the icon information; false when the shape has no size.
bool CursorTracker::measure(HCURSOR handle, Entry &key)
{
    ICONINFOEXW info{};
    info.cbSize = sizeof info;
    if (!GetIconInfoExW(handle, &info)) {
        sayOnce(IconRefused);
        return false;
    }
    // GetIconInfoExW creates these bitmaps for the caller, who must delete them; the owners do so
    // on each way out.
    const GdiObjectOwner<HBITMAP> color(info.hbmColor), mask(info.hbmMask);
    int32_t width = 0, height = 0;
    // A monochrome cursor has no colour bitmap, and its mask is twice as high as the cursor: 32 x
    // 64 means 32 x 32.
    if (info.hbmColor) {
        bitmapSize(info.hbmColor, width, height);
    } else if (bitmapSize(info.hbmMask, width, height)) {
        height /= 2; // the AND and XOR masks stacked
    }
    if (width < 1 || height < 1) {
        width = GetSystemMetrics(SM_CXCURSOR);
        height = GetSystemMetrics(SM_CYCURSOR);
        sayOnce(NoBitmap);
        // Zeroing both lets the single height test below catch a missing width as well.
        if (width < 1)
            width = height = 0;
    }
    if (height < 1) {
        sayOnce(NoSize);
        return false;
    }
    key.width = width;
    key.height = height;
    key.xHotspot = int32_t(info.xHotspot);
    key.yHotspot = int32_t(info.yHotspot);
    key.resourceId = info.wResID;
    // The factor makes the sum depend on which name is which, so swapping the two gives another
    // key.
    key.nameKey = nameHash(info.szResName) + 31 * nameHash(info.szModName);
    return true;
}

bool CursorTracker::render(HCURSOR handle, int32_t w, int32_t h, Image &image, std::vector<uint8_t> &mask)
{
    if (!ensureDib(w, h))
        return false;
    const size_t bytes = size_t(w) * size_t(h) * 4;
    // The DIB still holds the previous drawing, and DrawIconEx draws over what is there.
    std::memset(bits, 0, bytes);
    // GDI may batch its calls, so the flush must come before the bits are read directly.
    if (!DrawIconEx(dc.get(), 0, 0, handle, w, h, 0, nullptr, DI_NORMAL) || !GdiFlush())
        return false;
    sizeLike(image, w, h);
    std::memcpy(image.mutableData(), bits, bytes);
    if (!ColorSIMD::hasAlpha(image.data(), uint64_t(w) * uint64_t(h)) && !drawMaskOpaque(handle, w, h, image))
        return false;
    // Mask rows are padded to whole bytes: a width of 33 takes 5.
    const size_t rowBytes = size_t(w + 7) / 8;
    mask.assign(rowBytes * size_t(h), 0);
    for (int32_t y = 0; y < h; ++y)
        ColorSIMD::alphaToMask(image.row(y), uint64_t(w), MaskThreshold, mask.data() + size_t(y) * rowBytes);
    return true;
}

// A shape without alpha (monochrome, or colour without an alpha channel) becomes opaque where the mask
// hides the screen and where it would invert it; the inverted pixels show in their drawn colour.
bool CursorTracker::drawMaskOpaque(HCURSOR handle, int32_t w, int32_t h, Image &image)
{
    const size_t count = size_t(w) * size_t(h);
    // The colours are already copied into image, so the same DIB can now take the mask.
    std::memset(bits, 0, count * 4);
    if (!DrawIconEx(dc.get(), 0, 0, handle, w, h, 0, nullptr, DI_MASK) || !GdiFlush())
        return false;
    uint8_t *out = image.mutableData();
    for (size_t i = 0; i < count; ++i) {
        uint32_t colour, screen;
        std::memcpy(&colour, out + i * 4, 4);
        std::memcpy(&screen, bits + i * 4, 4);
        // A black mask pixel hides the screen. A white one with a colour other than black would
        // invert it, and a white one with black leaves it alone, so only that last case becomes
        // transparent. The top byte is left out of both tests, as it carries no colour.
        const bool shows = (screen & 0xFFFFFFu) == 0 || (colour & 0xFFFFFFu) != 0;
        const uint32_t pixel = shows ? (colour | 0xFF000000u) : 0u;
        std::memcpy(out + i * 4, &pixel, 4);
    }
    return true;
}

bool CursorTracker::ensureDib(int32_t w, int32_t h)
{
    if (dc && bits && dibWidth == w && dibHeight == h)
        return true;
    releaseDib();
    dc.reset(CreateCompatibleDC(nullptr));
    if (!dc)
        return false;
    BITMAPINFO info{};
    // The negative height makes the DIB top-down, so its rows run in the image's order, and 32
    // bits a pixel leave no padding between them; render's plain memcpy needs both.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void *pixels = nullptr;
    dib = CreateDIBSection(dc.get(), &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (!dib || !pixels) {
        releaseDib();
        return false;
    }
    previousObject = SelectObject(dc.get(), dib);
    bits = static_cast<uint8_t *>(pixels);
    dibWidth = w;
    dibHeight = h;
    return true;
}

void CursorTracker::releaseDib()
{
    // A bitmap cannot be deleted while it is selected into a DC, so the original object goes back
    // first. After a failed ensureDib there is none to restore.
    if (dc && previousObject)
        SelectObject(dc.get(), previousObject);
    // The bitmap goes before the DC it was selected into.
    GdiObjectOwner<HBITMAP>(std::exchange(dib, nullptr)).reset();
    dc.reset();
    previousObject = nullptr;
    bits = nullptr;
    dibWidth = dibHeight = 0;
}

void CursorTracker::useEntry(size_t i, Image &image, std::vector<uint8_t> &mask, int32_t &hotX, int32_t &hotY,
                             int64_t now)
{
    // The entry in use moves to the front by trading places, so the search for a cursor that stays
    // ends at the first slot.
    if (i != 0)
        std::swap(cache[i], cache[0]);
    Entry &e = cache[0];
    e.lastUsedNs = now;
    if (e.shape.hasPixelData() && e.shape.width > 0 && e.shape.height > 0) {
        sizeLike(image, e.shape.width, e.shape.height);
        std::memcpy(image.mutableData(), e.shape.data(), e.shape.byteCount());
    }
    mask = e.mask;
    hotX = e.hotX;
    hotY = e.hotY;
}

} // namespace Vymora
