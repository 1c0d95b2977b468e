#pragma once
#include "common/windows/DcOwner.h"
#include "server/platform/windows/ICaptureSource.h"
#include "winapi.h"

#include <cstdint>

namespace Vymora {

// How one GDI copy fits the display to the plugin's scale target: without stretch the whole display is
// copied as it is; with stretch the source rectangle goes to the destination rectangle of a DIB of the
// target's size, in the given stretch mode.
struct GdiFitPlan {
    bool stretch = false;
    int32_t sourceX = 0;
    int32_t sourceY = 0;
    int32_t sourceWidth = 0;
    int32_t sourceHeight = 0;
    int32_t destX = 0;
    int32_t destY = 0;
    int32_t destWidth = 0;
    int32_t destHeight = 0;
    int mode = COLORONCOLOR;
};

// Capture through GDI, the backend of last resort: the display is copied off the screen DC into a
// 32-bit top-down DIB section, scaled, cropped or letterboxed to the plugin's scale target on the way
// where that only shrinks it. It paces itself by its own copy time and slows down while the desktop
// stays unchanged. Called only by the capture plugin, under its source lock.
class GdiSource : public ICaptureSource {
public:
    GdiSource();
    ~GdiSource() override;
    GdiSource(const GdiSource &) = delete;
    GdiSource &operator=(const GdiSource &) = delete;

    bool open() override;
    void close() override;
    const char *name() override { return "GDI"; }
    RECT desktopRect() override { return outputRect_; }
    // The display's size, also while the frames are pre-scaled.
    void size(int32_t &width, int32_t &height) override;
    bool pollDisplayChange() override;
    int32_t grab(const std::function<bool(const Grab &)> &onGrab) override;
    void setScaleTarget(int32_t width, int32_t height) override;
    void noteDamage(bool changed) override;
    uint64_t pixelsGeneration() override { return generation_; }

    // The copy of a width x height display for the target: the capture fit's keep, crop and shrinking
    // letterbox; a doubling or any enlargement is left to the plugin (no stretch).
    static GdiFitPlan fitPlan(int32_t width, int32_t height, int32_t targetWidth, int32_t targetHeight);

private:
    bool ensureDib(int32_t width, int32_t height);
    void dropDib();
    bool copy(const GdiFitPlan &plan);
    void prepareContent(const GdiFitPlan &plan);
    void pace(int64_t now, int64_t copyMicros);
    void holdBack(int64_t now);

    ScreenDcOwner screenDC_;
    MemoryDcOwner memoryDC_;
    HBITMAP dib_ = nullptr;
    HGDIOBJ previousObject_ = nullptr;
    uint8_t *bits_ = nullptr;
    int32_t dibWidth_ = 0;
    int32_t dibHeight_ = 0;
    int32_t outputWidth_ = 0;
    int32_t outputHeight_ = 0;
    RECT contentRect_{0, 0, 0, 0};
    RECT outputRect_{0, 0, 0, 0};
    int32_t scaleWidth_ = 0;
    int32_t scaleHeight_ = 0;
    int64_t nextGrabNs_;
    int64_t blitMicros_ = 0;
    int32_t idleCount_ = 0;
    // Steps whenever the DIB whose bits were handed over is freed or replaced.
    uint64_t generation_ = 0;
};

} // namespace Vymora
