#pragma once
#include "server/base/DamageRegion.h"
#include "server/base/Image.h"
#include "server/base/MoveList.h"
#include "server/base/Rect.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Vymora {

// A capture plugin: the server core's one way to the screen. After start, every call but destruction
// is made with the capture hub's source lock held, so an implementation sees one call at a time.
// What every source must do is pure; the rest has the body of a source without the feature, so a
// simple source overrides only what it has.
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
    // Releases the capture resources; nothing by default.
    virtual void stop();
    // The size clients receive: the resize target when one is set, else the captured size.
    virtual void frameSize(int32_t &width, int32_t &height) = 0;
    // The pixels of one rect of the current frame, from out's top-left corner; false by default.
    virtual bool grabRegion(const Rect &rect, Image &out);
    // The current frame in the native format at frameSize(), copied into frame; false without one.
    virtual bool grabFrame(Image &frame) = 0;
    // The frame interval the capture hub aims at; ignored by default.
    virtual void setInterval(int64_t microseconds);
    // True would let the capture hub block in waitForChange instead of pacing itself; false by default.
    virtual bool canWait();
    // Never reached while canWait() is false; false by default.
    virtual bool waitForChange(uint32_t milliseconds);
    // The captured output on the virtual desktop, right and bottom exclusive.
    virtual void screenRect(int32_t &left, int32_t &top, int32_t &right, int32_t &bottom) = 0;
    // Brings the frame up to date and gives the area changed since the previous call.
    virtual void takeDamage(DamageRegion &out) = 0;
    // Copy moves of the frame about to be grabbed: this system reports none.
    virtual void takeMoves(MoveList &out);
    // Native-format shape, 1-bit mask rows of (width + 7) / 8 bytes (MSB first, 1 = shown), hotspot;
    // false by default (no cursor to send).
    virtual bool cursorShape(Image &shape, std::vector<uint8_t> &mask, int32_t &hotX, int32_t &hotY);
    // True when the cursor's handle or visibility changed since the previous call; false by default.
    virtual bool cursorChanged();
    // The pointer relative to the captured output; -1, -1 and false when unknown.
    virtual bool pointerPos(int32_t &x, int32_t &y) = 0;
    // Changes with every cursor change; 0 by default (no cursor tracker).
    virtual uint64_t cursorSerial();
    virtual double displayScale();
    // min(target / source) per axis while a resize target and a source size are known, else 1.
    virtual double resizeScale();
    // The captured picture after rotation, before resizing; 0 x 0 before any.
    virtual void sourceSize(int32_t &width, int32_t &height) = 0;
    // Sets the resize target at run time; false by default (the source cannot resize).
    virtual bool setResize(int32_t width, int32_t height);
    // True when the captured output changed its geometry (the plugin has then reset its buffers);
    // false by default.
    virtual bool checkDisplayChange();
};

} // namespace Vymora
