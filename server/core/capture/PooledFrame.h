#pragma once
#include "server/base/Image.h"

#include <atomic>
#include <cstdint>

namespace Vymora {

class FramePool;

// A frame of the capture hub's pool. A holder owns exactly one count, through a FrameRef, which alone
// calls retainFrame and releaseFrame.
struct PooledFrame {
    Image image;
    uint64_t sequence = 0;
    std::atomic<int32_t> refCount{0};
    FramePool *owner = nullptr;
};

void retainFrame(PooledFrame *frame);
// Drops one count; the last release returns the frame to its pool.
void releaseFrame(PooledFrame *frame);

} // namespace Vymora
