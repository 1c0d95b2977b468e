#pragma once
// The GDI objects of this process (bitmaps and DCs) as the stand-in's GDI calls share them.
// Internal to the gdi module.
#include "winshim/base/WinBase.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace winshim {

// A bitmap as GDI keeps it: icon bitmaps carry only their measures, DIB sections their pixels.
struct GdiBitmap {
    int width = 0;
    int height = 0; // as created: negative for a top-down DIB
    int bitsPerPixel = 32;
    std::unique_ptr<uint8_t[]> bits;
    int selectedBy = 0; // how many DCs hold it
};

// Stretch modes as SetStretchBltMode numbers them.
constexpr int GdiBlackOnWhite = 1;

struct GdiDc {
    uintptr_t selected = 0;
    bool screen = false; // GetDC(NULL): the whole virtual desktop, nothing selected
    int stretchMode = GdiBlackOnWhite;
    LONG brushX = 0;
    LONG brushY = 0;
};

struct GdiTable {
    std::mutex lock;
    uintptr_t next = 0x3000;
    std::map<uintptr_t, std::unique_ptr<GdiBitmap>> bitmaps;
    std::map<uintptr_t, GdiDc> dcs;
};

// Every new memory DC starts with this one-pixel bitmap selected; it is never deleted.
constexpr uintptr_t StockBitmap = 0x2FFC;

GdiTable &gdiTable();

// True, with the entry's lastError set (ERROR_INVALID_PARAMETER when it names none), when the fault
// plan fails this call.
bool gdiFaulted(const char *api);

} // namespace winshim
