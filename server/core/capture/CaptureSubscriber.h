#pragma once
#include <atomic>
#include <cstdint>

namespace Vymora {

class WakeEvent;

// A session's place at the capture hub. The session owns it; the hub keeps a pointer while it is
// subscribed. A lastSequence of 0 means nothing collected yet: the next collection is a full refresh.
struct CaptureSubscriber {
    uint64_t lastSequence = 0;
    std::atomic<int64_t> intervalUs{16667};
    std::atomic<bool> active{false};
    // The session's event, which the hub sets when it publishes a frame the session waits for; the
    // session sets it before subscribing and keeps it while subscribed.
    WakeEvent *wake = nullptr;
    // The session sleeps until a frame newer than lastSequence comes (CaptureContext::wantFrame);
    // guarded by the hub's state lock.
    bool wantsFrame = false;
};

} // namespace Vymora
