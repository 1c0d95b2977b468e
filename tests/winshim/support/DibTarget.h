#pragma once
#include "winapi.h"

#include <cstdint>

// A memory DC holding a top-down 32-bit DIB section of width x height: what the GDI tests blit and
// draw into, read back pixel by pixel. bits is null when the DIB section could not be made.
struct DibTarget {
    HDC dc = nullptr;
    HBITMAP dib = nullptr;
    HGDIOBJ old = nullptr;
    uint32_t *bits = nullptr;
    int width = 0;

    DibTarget(int w, int h);
    ~DibTarget();
    DibTarget(const DibTarget &) = delete;
    DibTarget &operator=(const DibTarget &) = delete;
    uint32_t at(int x, int y) const { return bits[y * width + x]; }
};
