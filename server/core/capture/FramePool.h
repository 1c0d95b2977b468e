#pragma once
#include "server/core/capture/PooledFrame.h"

#include <memory>
#include <mutex>
#include <vector>

namespace Vymora {

// A set of frames, handed out last-in first-out. Frames keep their pixel storage while free, so a
// frame reused at the same size allocates nothing. The pool starts with its base count; asked to, it
// grows beyond it while none is free, and frees the extra frames as they come back.
class FramePool {
public:
    explicit FramePool(int count);
    FramePool(const FramePool &) = delete;
    FramePool &operator=(const FramePool &) = delete;

    // A free frame holding one count and the given sequence, or null when every frame is held.
    PooledFrame *acquire(uint64_t sequence);
    // The same, but with every frame held the pool makes a new one while it holds fewer than
    // mostFrames; null at that bound.
    PooledFrame *acquire(uint64_t sequence, size_t mostFrames);
    // Takes a frame back; while the pool is above its base count and already has a free frame, the
    // frame is freed instead of kept.
    void release(PooledFrame *frame);

    size_t freeCount() const;
    size_t frameCount() const;

private:
    PooledFrame *hand(PooledFrame *frame, uint64_t sequence);

    const size_t baseCount;
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<PooledFrame>> frames;
    std::vector<PooledFrame *> freeList;
};

} // namespace Vymora
