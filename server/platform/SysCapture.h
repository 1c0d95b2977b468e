#pragma once
#include "server/core/DamageRegion.h"
#include "server/core/Image.h"
#include "server/core/MoveList.h"
#include "server/core/Rect.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Vymora {

// A capture plugin: the server core's one way to the screen. After start, every call but destruction
// is made with the capture hub's source lock held, so an implementation sees one call at a time.
class SysCapture {
public:
    // Set by the plugin when the size of its frames changed; the server's poll clears it.
    std::atomic<bool> sizeChanged{false};
    // Set by a plugin that wants to be rebuilt; the server's restart check clears it.
    std::atomic<bool> restartRequested{false};
    // The cursor poll's memo of what it last sent; only the server core reads and writes these.
    double lastResizeScale = 1.0;
    double lastDisplayScale = 1.0;
    int32_t lastSourceWidth = 0;
    int32_t lastSourceHeight = 0;

    virtual ~SysCapture();
    // Opens the display named by currentCaptureTarget(); false when no capture is possible.
    virtual bool start() = 0;
    virtual void stop() = 0;
    // The size clients receive: the resize target when one is set, else the captured size.
    virtual void frameSize(int32_t &width, int32_t &height) = 0;
    // The pixels of one rect of the current frame, from out's top-left corner.
    virtual bool grabRegion(const Rect &rect, Image &out) = 0;
    // The current frame in the native format at frameSize(), copied into frame; false without one.
    virtual bool grabFrame(Image &frame) = 0;
    virtual void setInterval(int64_t microseconds) = 0;
    // True would let the capture hub block in waitForChange instead of pacing itself.
    virtual bool canWait() = 0;
    virtual bool waitForChange(uint32_t milliseconds) = 0;
    // The captured output on the virtual desktop, right and bottom exclusive.
    virtual void screenRect(int32_t &left, int32_t &top, int32_t &right, int32_t &bottom) = 0;
    // Brings the frame up to date and gives the area changed since the previous call.
    virtual void takeDamage(DamageRegion &out) = 0;
    // Copy moves of the frame about to be grabbed: this system reports none.
    virtual void takeMoves(MoveList &out);
    // Native-format shape, 1-bit mask rows of (width + 7) / 8 bytes (MSB first, 1 = shown), hotspot.
    virtual bool cursorShape(Image &shape, std::vector<uint8_t> &mask, int32_t &hotX, int32_t &hotY) = 0;
    virtual bool cursorChanged() = 0;
    // The pointer relative to the captured output; -1, -1 and false when unknown.
    virtual bool pointerPos(int32_t &x, int32_t &y) = 0;
    virtual uint64_t cursorSerial() = 0;
    virtual double displayScale();
    // min(target / source) per axis while a resize target and a source size are known, else 1.
    virtual double resizeScale();
    // The captured picture after rotation, before resizing; 0 x 0 before any.
    virtual void sourceSize(int32_t &width, int32_t &height) = 0;
    virtual bool setResize(int32_t width, int32_t height) = 0;
    // True when the captured output changed its geometry (the plugin has then reset its buffers).
    virtual bool checkDisplayChange() = 0;
};

} // namespace Vymora
