#pragma once
#include "common/windows/DcOwner.h"
#include "server/base/Image.h"
#include "server/base/SteadyClock.h"
#include "winapi.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Vymora {

// The Windows cursor as the capture plugin needs it: whether it changed, a serial that changes with it,
// and its shape as native premultiplied pixels with a 1-bit mask and a hotspot. Drawing a cursor through
// GDI is slow, so the last 8 shapes are kept and a handle seen within 500 ms is answered from memory;
// an older one is examined again, as Windows may have given the handle to another shape.
// Not thread-safe: the plugin calls it under the capture hub's source lock only.
class CursorTracker {
public:
    // Ages its kept shapes by clock.
    explicit CursorTracker(SteadyClockNs clock = steadyNowNs) : clock(clock) {}
    ~CursorTracker();
    CursorTracker(const CursorTracker &) = delete;
    CursorTracker &operator=(const CursorTracker &) = delete;

    // True when the cursor's handle or visibility changed since the previous answer; false also when
    // the cursor cannot be read.
    bool changed();
    // The shape showing now; the transparent 1 x 1 shape when nothing shows or it cannot be read.
    // Always true.
    bool shape(Image &image, std::vector<uint8_t> &mask, int32_t &hotX, int32_t &hotY);
    // The shape of handle (null: nothing showing); the transparent shape when it cannot be drawn.
    // Always true.
    bool shapeOf(HCURSOR handle, Image &image, std::vector<uint8_t> &mask, int32_t &hotX, int32_t &hotY);

    uint64_t serial = 0;

private:
    struct Entry {
        HCURSOR handle = nullptr;
        int32_t width = 0;
        int32_t height = 0;
        int32_t xHotspot = 0;
        int32_t yHotspot = 0;
        uint16_t resourceId = 0;
        uint64_t nameKey = 0;
        Image shape;
        std::vector<uint8_t> mask;
        int32_t hotX = 0;
        int32_t hotY = 0;
        int64_t lastUsedNs = 0;
        bool valid = false;
    };
    static constexpr size_t CacheSize = 8;

    SteadyClockNs clock = steadyNowNs;

    void transparentShape(Image &image, std::vector<uint8_t> &mask, int32_t &hotX, int32_t &hotY);
    bool extract(HCURSOR handle, Image &image, std::vector<uint8_t> &mask, int32_t &hotX, int32_t &hotY);
    bool measure(HCURSOR handle, Entry &key);
    bool render(HCURSOR handle, int32_t w, int32_t h, Image &image, std::vector<uint8_t> &mask);
    bool drawMaskOpaque(HCURSOR handle, int32_t w, int32_t h, Image &image);
    bool ensureDib(int32_t w, int32_t h);
    void releaseDib();
    void useEntry(size_t i, Image &image, std::vector<uint8_t> &mask, int32_t &hotX, int32_t &hotY, int64_t now);

    HCURSOR lastHandle = nullptr;
    int32_t lastShowing = 1;
    int32_t changeCount = 0;
    Image transparentImage;
    std::vector<uint8_t> transparentMask;
    bool transparentBuilt = false;
    std::array<Entry, CacheSize> cache;
    MemoryDcOwner dc;
    HBITMAP dib = nullptr;
    HGDIOBJ previousObject = nullptr;
    uint8_t *bits = nullptr;
    int32_t dibWidth = 0;
    int32_t dibHeight = 0;
};

} // namespace Vymora
