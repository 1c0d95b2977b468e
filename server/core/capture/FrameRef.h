#pragma once
#include "server/core/capture/PooledFrame.h"

#include <utility>

namespace Vymora {

// A counted reference to a pooled frame: each FrameRef holds exactly one count. Moving hands the
// count on; a second holder takes one of its own with share(); leaving scope or reset() gives the
// count back, and the last one returns the frame to its pool. The only place the counts are taken
// and dropped by hand.
class FrameRef {
public:
    FrameRef() = default;
    FrameRef(FrameRef &&other) noexcept : frame(std::exchange(other.frame, nullptr)) {}
    FrameRef &operator=(FrameRef &&other) noexcept
    {
        PooledFrame *previous = std::exchange(frame, std::exchange(other.frame, nullptr));
        releaseFrame(previous);
        return *this;
    }
    FrameRef(const FrameRef &) = delete;
    FrameRef &operator=(const FrameRef &) = delete;
    ~FrameRef() { releaseFrame(frame); }

    // Takes over the count the caller holds (the one FramePool::acquire hands out).
    static FrameRef adopt(PooledFrame *held)
    {
        FrameRef ref;
        ref.frame = held;
        return ref;
    }

    // Another reference to the same frame, with a count of its own.
    FrameRef share() const
    {
        if (frame)
            retainFrame(frame);
        return adopt(frame);
    }

    void reset() { releaseFrame(std::exchange(frame, nullptr)); }

    PooledFrame *get() const { return frame; }
    PooledFrame *operator->() const { return frame; }
    PooledFrame &operator*() const { return *frame; }
    explicit operator bool() const { return frame != nullptr; }

private:
    PooledFrame *frame = nullptr;
};

} // namespace Vymora
