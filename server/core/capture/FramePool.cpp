#include "server/core/capture/FramePool.h"

#include <algorithm>

namespace Vymora {

FramePool::FramePool(int count) : baseCount(size_t(std::max(count, 0)))
{
    for (size_t i = 0; i < baseCount; ++i) {
        frames.push_back(std::make_unique<PooledFrame>());
        frames.back()->owner = this;
        freeList.push_back(frames.back().get());
    }
}

PooledFrame *FramePool::acquire(uint64_t sequence)
{
    return acquire(sequence, 0);
}

PooledFrame *FramePool::acquire(uint64_t sequence, size_t mostFrames)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!freeList.empty()) {
        PooledFrame *frame = freeList.back();
        freeList.pop_back();
        return hand(frame, sequence);
    }
    if (frames.size() >= std::max(mostFrames, baseCount))
        return nullptr;
    frames.push_back(std::make_unique<PooledFrame>());
    frames.back()->owner = this;
    return hand(frames.back().get(), sequence);
}

PooledFrame *FramePool::hand(PooledFrame *frame, uint64_t sequence)
{
    frame->sequence = sequence;
    frame->refCount.fetch_add(1, std::memory_order_relaxed);
    return frame;
}

void FramePool::release(PooledFrame *frame)
{
    if (!frame)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    // Beyond the base count a frame goes away with its pixels, unless it is the only free one: that
    // one spare keeps a pool that stays short from making a frame for every capture.
    if (frames.size() <= baseCount || freeList.empty()) {
        freeList.push_back(frame);
        return;
    }
    const auto it = std::find_if(frames.begin(), frames.end(),
                                 [frame](const std::unique_ptr<PooledFrame> &f) { return f.get() == frame; });
    if (it != frames.end())
        frames.erase(it);
}

size_t FramePool::freeCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return freeList.size();
}

size_t FramePool::frameCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
}

} // namespace Vymora
