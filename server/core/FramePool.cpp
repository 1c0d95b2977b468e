#include "server/core/FramePool.h"

namespace Vymora {

FramePool::FramePool(int count)
{
    for (int i = 0; i < count; ++i) {
        frames.push_back(std::make_unique<PooledFrame>());
        frames.back()->owner = this;
        freeList.push_back(frames.back().get());
    }
}

PooledFrame *FramePool::acquire(uint64_t sequence)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (freeList.empty())
        return nullptr;
    PooledFrame *frame = freeList.back();
    freeList.pop_back();
    frame->sequence = sequence;
    frame->refCount.fetch_add(1, std::memory_order_relaxed);
    return frame;
}

void FramePool::release(PooledFrame *frame)
{
    if (!frame)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    freeList.push_back(frame);
}

size_t FramePool::freeCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return freeList.size();
}

} // namespace Vymora
