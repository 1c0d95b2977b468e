#pragma once
#include "server/core/PooledFrame.h"

#include <memory>
#include <mutex>
#include <vector>

namespace Vymora {

// A fixed set of frames, handed out last-in first-out. Frames keep their pixel storage while free, so
// a frame reused at the same size allocates nothing.
class FramePool {
public:
    explicit FramePool(int count);
    FramePool(const FramePool &) = delete;
    FramePool &operator=(const FramePool &) = delete;

    // A free frame holding one count and the given sequence, or null when every frame is held.
    PooledFrame *acquire(uint64_t sequence);
    void release(PooledFrame *frame);

    size_t freeCount() const;

private:
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<PooledFrame>> frames;
    std::vector<PooledFrame *> freeList;
};

} // namespace Vymora
