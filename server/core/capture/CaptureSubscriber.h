#pragma once
#include <atomic>
#include <cstdint>

namespace Vymora {

// A session's place at the capture hub. The session owns it; the hub keeps a pointer while it is
// subscribed. A lastSequence of 0 means nothing collected yet: the next collection is a full refresh.
struct CaptureSubscriber {
    uint64_t lastSequence = 0;
    std::atomic<int64_t> intervalUs{16667};
    std::atomic<bool> active{false};
    // Set by CaptureContext::wakeSubscriber, taken by waitForFrameOrWake; guarded by the hub's state lock.
    bool woken = false;
};

} // namespace Vymora
