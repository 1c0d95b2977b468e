#pragma once
#include "common/windows/ComOwner.h"
#include "common/windows/HandleOwner.h"
#include "server/base/Rect.h"
#include "winapi.h"

#include <cstdint>
#include <vector>

namespace Vymora {

// One frame of the driver's ring while it is held: the slot's texture (borrowed from the channel),
// the frame size, and what changed (the whole frame, or the rectangles, which the channel owns).
struct IddFrame {
    ID3D11Texture2D *texture = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    bool fullFrame = false;
    const Rect *rects = nullptr;
    size_t count = 0;
};

// The frame side of the virtual display driver: a subscription to the ring of shared textures it
// renders the virtual monitor into, and one frame wait kept outstanding across calls. Each slot's
// keyed mutex passes the texture between the driver (key 1, a frame is ready) and us (key 0, it is
// the driver's again). Used by one thread at a time (the capture plugin's, under its source lock);
// every failure is a line on standard error and leaves a state that close and a new open recover.
class IddFrameChannel {
public:
    // What waitFrame found.
    enum WaitResult : int32_t { NoFrame = 0, FrameHeld = 1, Resubscribed = 2, Lost = 3 };

    IddFrameChannel();
    ~IddFrameChannel();
    IddFrameChannel(const IddFrameChannel &) = delete;
    IddFrameChannel &operator=(const IddFrameChannel &) = delete;

    // Opens the driver's interface for overlapped requests and reads the user's security id.
    bool open();
    // Subscribes afresh; true also for a valid subscription without slots (the driver has no frames
    // yet and will ask for another subscription when it has).
    bool subscribe();
    // Waits up to milliseconds for the next frame; a wait that times out stays outstanding for the
    // next call. A held frame must be released before the next wait.
    int32_t waitFrame(uint32_t milliseconds, IddFrame &out);
    // Hands the held slot back to the driver.
    void releaseFrame();
    void close();

    bool isOpen() const { return bool(device_); }
    bool subscribed() const { return subscribed_; }
    ID3D11Device *d3dDevice() const { return d3dDevice_.get(); }
    ID3D11DeviceContext *d3dContext() const { return d3dContext_.get(); }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    uint32_t generation() const { return generation_; }
    size_t slotCount() const { return slots_.size(); }

private:
    // The mutex is declared last so that it goes first, before the texture it belongs to.
    struct Slot {
        ComOwner<ID3D11Texture2D> texture;
        ComOwner<IDXGIKeyedMutex> mutex;
    };

    bool readUserSid();
    bool sendSubscription(std::vector<uint8_t> &reply);
    bool makeDevice(const LUID &adapter);
    bool openSlots(const std::vector<uint8_t> &reply, uint32_t count);
    void releaseSlots();
    void finishPendingWait();
    bool sendWait();
    int32_t takeReply(IddFrame &out);
    void collectRects(uint32_t count);

    HandleOwner device_;
    HandleOwner event_;
    OVERLAPPED overlapped_{};
    uint8_t waitRequest_[8] = {};
    std::vector<uint8_t> waitReply_;
    bool waitPending_ = false;
    std::vector<uint8_t> userSid_;
    ComOwner<ID3D11Device> d3dDevice_;
    ComOwner<ID3D11DeviceContext> d3dContext_;
    std::vector<Slot> slots_;
    int32_t heldSlot_ = -1;
    uint32_t generation_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool subscribed_ = false;
    std::vector<Rect> rects_;
};

} // namespace Vymora
