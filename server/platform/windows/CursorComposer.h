#pragma once
#include "server/base/Crosshair.h"
#include "server/base/Image.h"
#include "server/base/Rect.h"
#include "winapi.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Vymora {

class CursorTracker;

// Draws the pointer into the captured picture: the real cursor over a copy of the processor's picture
// (-i), and the crosshair of -c into each frame handed out. Runs on the capture's threads, one at a
// time, as the capture that owns it does.
class CursorComposer {
public:
    // tracker gives the cursor's shapes and outlives the composer; without one no cursor is drawn.
    explicit CursorComposer(CursorTracker *tracker);

    // pixels (width x height, native, rows tightly packed) with the cursor over them, for a desktop
    // whose top-left corner is origin. While the picture stays, only the cursor's old rectangle is
    // restored and the new one drawn (cursorDamage). Valid until the next call or reset.
    const uint8_t *composeCursor(const std::vector<uint8_t> &pixels, int32_t width, int32_t height, POINT origin);
    // A new picture came: the next composition copies all of it again.
    void pictureChanged();
    // The next composition starts afresh: the picture is copied again and the cursor's shape read again.
    void forgetCursor();
    // As forgetCursor, and the composed copy and its rectangles are let go.
    void reset();
    // What the last composition uncovered and covered; empty rectangles where it did neither.
    std::array<Rect, 2> cursorDamage() const;

    // The crosshair's old and new boxes when the pointer moved to x, y since the last call; empty
    // rectangles when it did not move, and for a position off the picture (negative).
    std::array<Rect, 2> crosshairMoves(int32_t x, int32_t y);
    // Draws the crosshair centred on x, y into img; false when img has no 32-bit pixels to draw on.
    bool drawCrosshairAt(Image &img, int32_t x, int32_t y);

private:
    // Blends the cursor onto pixels (width x height, native) and gives the rectangle it covers.
    Rect drawCursorShape(const CURSORINFO &info, bool visible, POINT origin, uint8_t *pixels, int32_t width,
                         int32_t height);
    void ensureCrosshair();
    Rect crosshairBox(int32_t x, int32_t y) const;

    CursorTracker *tracker;
    std::vector<uint8_t> composedBytes;
    bool composedStale = true;
    Rect cursorRect;
    Rect oldCursorDamage;
    Rect newCursorDamage;
    HCURSOR lastCursorHandle = nullptr;
    POINT lastCursorPos{0, 0};
    bool lastCursorValid = false;
    Image cursorImage;
    std::vector<uint8_t> cursorMask;
    int32_t cursorHotX = 0;
    int32_t cursorHotY = 0;
    HCURSOR cachedCursorHandle = nullptr;
    bool cachedCursorValid = false;
    POINT lastVirtualPointer{-1, -1};
    std::vector<uint32_t> crosshairPixels;
    CrosshairGeometry crosshairParams;
    double crosshairBuiltScale = 0.0;
};

} // namespace Vymora
