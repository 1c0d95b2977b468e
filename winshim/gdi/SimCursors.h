#pragma once
// The simulated machine's cursors: member "cursors" maps a handle (decimal) to
// {"width", "height", "hotspot": [x, y], "resourceId", "module", "resource", "colour": file, "mask": file}.
// A colour cursor's "colour" file holds width x height pixels B, G, R, A (straight alpha) and its
// optional "mask" file one byte per pixel of the AND mask; a monochrome cursor has no "colour" and its
// "mask" file holds the AND mask's rows and then the XOR mask's, one byte per pixel (non-zero: set).
// The pointer's "cursor" names the current handle (0: none). Internal to the stand-in and its tests.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace winshim {

struct SimCursor {
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    int resourceId = 0;
    std::string module;
    std::string resource;
    bool colour = false;
    std::vector<uint8_t> colourPixels; // width x height x 4, straight alpha
    std::vector<uint8_t> andMask;      // width x height, 1 where the screen shows through
    std::vector<uint8_t> xorMask;      // width x height, monochrome cursors only
};

// The cursor with this handle; false when the table has none.
bool simCursor(uint64_t handle, SimCursor &out);
// The handle the pointer shows now (0: none).
uint64_t simCursorHandle();
// The system cursor size, member "cursorSize" (32 by default).
int simCursorSize();
// GDI objects (bitmaps and DCs) made and not yet deleted in this process.
size_t gdiObjectCount();

} // namespace winshim
