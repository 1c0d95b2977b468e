/*
 * Counts a frame's holders atomically and hands the frame to its owning pool when the last one
 * lets go.
 */
#include "server/core/capture/PooledFrame.h"

#include "server/core/capture/FramePool.h"

namespace Vymora {

void retainFrame(PooledFrame *frame)
{
    frame->refCount.fetch_add(1, std::memory_order_relaxed);
}

void releaseFrame(PooledFrame *frame)
{
    if (!frame)
        return;
    // fetch_sub returns the count before the drop, so 1 means this was the last holder.
    if (frame->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1 && frame->owner)
        frame->owner->release(frame);
}

} // namespace Vymora
