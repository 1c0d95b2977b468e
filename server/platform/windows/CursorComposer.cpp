/*
 * Draws the mouse cursor into a private copy of the captured picture and reports the rectangles
 * this changed. composeCursor puts clean pixels back under the old cursor, draws the new one and
 * returns the copy; cursorDamage then gives the old and new boxes until the next call. After the
 * captured pixels change, pictureChanged must come before composeCursor, or the copy is refreshed
 * only under the cursor. The crosshair is separate: it is built once and drawn straight into a
 * caller's image.
 */
#include "server/platform/windows/CursorComposer.h"

#include "server/base/ColorSIMD.h"
#include "server/base/ServerConfig.h"
#include "server/platform/windows/CursorTracker.h"

#include <algorithm>
#include <cstring>

namespace Vymora {

CursorComposer::CursorComposer(CursorTracker *tracker) : tracker(tracker) {}

// pixels is the picture without a cursor, 4 bytes per pixel in packed rows, and origin is the
// screen position of its top-left pixel. The result points into composedBytes, so the next
// composeCursor or reset may overwrite or free it.
const uint8_t *CursorComposer::composeCursor(const std::vector<uint8_t> &pixels, int32_t width, int32_t height,
                                             POINT origin)
{
    oldCursorDamage = newCursorDamage = Rect();
    const size_t bytes = size_t(width) * size_t(height) * 4;
    const bool copyAll = composedBytes.size() != bytes || composedStale;
    CURSORINFO info{};
    // GetCursorInfo fails unless the size is set first.
    info.cbSize = sizeof info;
    const bool visible = GetCursorInfo(&info) && (info.flags & CURSOR_SHOWING) && info.hCursor;
    const HCURSOR handle = visible ? info.hCursor : nullptr;
    // The position counts only while the cursor is visible; a hidden cursor that moves is
    // unchanged, as nothing is drawn for it.
    const bool unchanged = lastCursorValid && handle == lastCursorHandle &&
                           (!visible || (info.ptScreenPos.x == lastCursorPos.x && info.ptScreenPos.y == lastCursorPos.y));
    if (copyAll) {
        // Takes no more than pixels holds; the resize below fills a shortfall with zeros.
        composedBytes.assign(pixels.begin(), pixels.begin() + std::ptrdiff_t(std::min(bytes, pixels.size())));
        composedBytes.resize(bytes);
        composedStale = false;
        // The backend's rectangles of a new picture need not cover where the cursor was.
        if (!unchanged)
            oldCursorDamage = cursorRect;
    } else if (unchanged) {
        // The copy still shows the cursor in the right place, and both damage boxes stay empty.
        return composedBytes.data();
    } else if (!cursorRect.isEmpty() && composedBytes.size() == pixels.size()) {
        // Only the old cursor's box is restored. The shape is blended over what is there, so
        // without this the old cursor would stay visible.
        const size_t rowBytes = size_t(width) * 4;
        const size_t offset = size_t(cursorRect.left) * 4;
        for (int32_t y = cursorRect.top; y < cursorRect.bottom; ++y)
            std::memcpy(composedBytes.data() + size_t(y) * rowBytes + offset,
                        pixels.data() + size_t(y) * rowBytes + offset, size_t(cursorRect.width()) * 4);
        oldCursorDamage = cursorRect;
    }
    // Runs after a full copy even if the cursor did not move, because the copy has just
    // overwritten it.
    newCursorDamage = cursorRect = drawCursorShape(info, visible, origin, composedBytes.data(), width, height);
    lastCursorHandle = handle;
    lastCursorPos = info.ptScreenPos;
    lastCursorValid = true;
    return composedBytes.data();
}

void CursorComposer::pictureChanged()
{
    // Only marks the copy; several changes before the next composeCursor cost one full copy.
    composedStale = true;
}

// The next composeCursor copies the whole picture and asks the tracker for the shape again.
// cursorRect is kept, so the old box is still reported as damage.
void CursorComposer::forgetCursor()
{
    lastCursorValid = false;
    composedStale = true;
    lastCursorHandle = nullptr;
    cachedCursorValid = false;
    cachedCursorHandle = nullptr;
}

// Drops the old box as well, so the next composeCursor reports no old damage. The crosshair and
// its last position are left alone.
void CursorComposer::reset()
{
    forgetCursor();
    composedBytes.clear();
    cursorRect = oldCursorDamage = newCursorDamage = Rect();
}

std::array<Rect, 2> CursorComposer::cursorDamage() const
{
    return {oldCursorDamage, newCursorDamage};
}

Rect CursorComposer::drawCursorShape(const CURSORINFO &info, bool visible, POINT origin, uint8_t *pixels,
                                     int32_t width, int32_t height)
{
    if (!visible || !tracker)
        return Rect();
    // The shape is fetched when the handle changes, not for each move.
    if (!cachedCursorValid || info.hCursor != cachedCursorHandle) {
        if (!tracker->shapeOf(info.hCursor, cursorImage, cursorMask, cursorHotX, cursorHotY))
            return Rect();
        cachedCursorHandle = info.hCursor;
        cachedCursorValid = true;
    }
    if (cursorImage.width < 1 || cursorImage.height < 1 || !cursorImage.hasPixelData())
        return Rect();
    // A pointer at 2000, 300 on an output starting at 1920, 0 with hotspot 5, 5 puts the shape at
    // 75, 295.
    const int32_t left = info.ptScreenPos.x - origin.x - cursorHotX;
    const int32_t top = info.ptScreenPos.y - origin.y - cursorHotY;
    const Rect placed = Rect::fromXywh(left, top, cursorImage.width, cursorImage.height);
    const Rect clipped = placed.intersected({0, 0, height, width});
    if (clipped.isEmpty())
        return Rect();
    // Shape rows and columns count from the unclipped corner: with left at -10, drawing starts at
    // shape column 10.
    for (int32_t y = clipped.top; y < clipped.bottom; ++y)
        ColorSIMD::alphaOver(cursorImage.row(y - top) + size_t(clipped.left - left) * 4,
                             pixels + (size_t(y) * size_t(width) + size_t(clipped.left)) * 4,
                             uint64_t(clipped.width()));
    return clipped;
}

// The crosshair is drawn only into hand-outs, so its old and new boxes are damage of their own.
std::array<Rect, 2> CursorComposer::crosshairMoves(int32_t x, int32_t y)
{
    if (x == lastVirtualPointer.x && y == lastVirtualPointer.y)
        return {};
    // The boxes take their size from the crosshair's geometry, so it must be built first.
    ensureCrosshair();
    std::array<Rect, 2> boxes{};
    const POINT ends[] = {lastVirtualPointer, POINT{x, y}};
    for (size_t i = 0; i < boxes.size(); ++i) {
        // A negative coordinate means no crosshair there, so its box stays empty: a move from -1,
        // -1 to 100, 50 gives only the new box.
        if (ends[i].x >= 0 && ends[i].y >= 0)
            boxes[i] = crosshairBox(ends[i].x, ends[i].y);
    }
    lastVirtualPointer = {x, y};
    return boxes;
}

bool CursorComposer::drawCrosshairAt(Image &img, int32_t x, int32_t y)
{
    ensureCrosshair();
    uint8_t *out = img.mutableData();
    if (!out || img.format.bytesPerPixel() != 4)
        return false;
    const Rect box = crosshairBox(x, y);
    const Rect c = box.intersected({0, 0, img.height, img.width});
    for (int32_t row = c.top; row < c.bottom; ++row) {
        const uint32_t *from = crosshairPixels.data() + size_t(row - box.top) * size_t(crosshairParams.side);
        uint8_t *to = out + size_t(row) * img.rowBytes();
        for (int32_t col = c.left; col < c.right; ++col) {
            const uint32_t pixel = from[col - box.left];
            // Pixels with alpha 0 are skipped and others replace the target without blending:
            // 0xFF000000 is drawn, 0x00FFFFFF is not.
            if (pixel > 0x00FFFFFFu)
                std::memcpy(to + size_t(col) * 4, &pixel, 4);
        }
    }
    return true;
}

void CursorComposer::ensureCrosshair()
{
    // A built scale of 1.0 marks the crosshair as done, so the configured size and border are read
    // only when it is built.
    if (crosshairBuiltScale == 1.0)
        return;
    const ServerConfig &config = serverConfig();
    crosshairParams = crosshairGeometry(config.virtualCursorSize, config.virtualCursorBorder, 1.0);
    const int32_t side = std::max<int32_t>(crosshairParams.side, 0);
    // Starts with alpha 0 throughout, so what drawCrosshair leaves unpainted is skipped by
    // drawCrosshairAt.
    crosshairPixels.assign(size_t(side) * size_t(side), 0u);
    drawCrosshair(crosshairPixels.data(), crosshairParams, 0xFFFFFFFFu, 0xFF000000u);
    crosshairBuiltScale = 1.0;
}

Rect CursorComposer::crosshairBox(int32_t x, int32_t y) const
{
    return Rect::fromXywh(x - crosshairParams.centreX, y - crosshairParams.centreY, crosshairParams.side,
                          crosshairParams.side);
}

} // namespace Vymora
