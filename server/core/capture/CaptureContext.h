#pragma once
#include "server/base/DamageRegion.h"
#include "server/base/MoveList.h"
#include "server/base/ThreadSafety.h"
#include "server/core/capture/CaptureSubscriber.h"
#include "server/core/capture/FrameDelta.h"
#include "server/core/capture/FramePool.h"
#include "server/platform/SysCapture.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Vymora {

// The capture hub: owns the capture source and one capture thread that takes the damage at the pace
// of the fastest subscriber, grabs and publishes each changed frame with a sequence number (an
// unchanged one is not grabbed) and keeps the damage and moves of the last 256 publications, from
// which each session collects what it missed.
class CaptureContext {
public:
    static constexpr int PoolFrames = 6;
    static constexpr size_t HistoryLength = 256;

    // The source with the hub's source lock held (or nothing while the hub swaps its source). Callers
    // holding one must not call into the hub.
    class LockedSource {
    public:
        LockedSource() = default;
        SysCapture *get() const { return source; }
        SysCapture *operator->() const { return source; }
        explicit operator bool() const { return source != nullptr; }
        bool holdsLock() const { return lock.owns_lock(); }

    private:
        friend class CaptureContext;
        std::unique_lock<std::mutex> lock;
        SysCapture *source = nullptr;
    };

    CaptureContext();
    ~CaptureContext();
    CaptureContext(const CaptureContext &) = delete;
    CaptureContext &operator=(const CaptureContext &) = delete;

    void subscribe(CaptureSubscriber &subscriber, int64_t intervalUs);
    void unsubscribe(CaptureSubscriber &subscriber);
    void setInterval(CaptureSubscriber &subscriber, int64_t intervalUs);

    LockedSource lockSource();
    // The same without waiting: an empty handle while another thread holds the source (a grab of a
    // large picture). For periodic polls that would rather skip a tick than wait behind a grab.
    LockedSource tryLockSource();
    // Replaces the source (none stops the capture thread) and restarts the thread for a new one.
    void setSource(std::unique_ptr<SysCapture> next);
    bool hasSource() const { return sourceInstalled.load(); }
    // How many times the source was replaced; waitForSourceSwap waits for this to pass seen.
    uint64_t sourceSwaps();
    // Waits up to timeoutMs for a setSource after the one counted in seen; true once one happened.
    bool waitForSourceSwap(uint64_t seen, int timeoutMs);
    void stopThread();

    // Everything published after sequence, which then becomes the newest frame's sequence.
    FrameDelta collectSince(uint64_t &sequence);
    size_t poolFrameCount() const { return pool.frameCount(); }
    // Waits until a frame newer than sequence is published or the hub stops, at most timeoutUs.
    bool waitForFrame(const uint64_t &sequence, int64_t timeoutUs);
    // A session about to sleep asks for the next frame: true when one newer than its lastSequence is
    // there already (it need not sleep); otherwise the publication of the next sets its wake event,
    // once. Only the sessions that asked are woken by a frame.
    bool wantFrame(CaptureSubscriber &subscriber);
    // The session woke for something else and wants no frame until it asks again.
    void dropFrameWish(CaptureSubscriber &subscriber);

private:
    struct HistoryEntry {
        uint64_t sequence;
        int64_t timeNs;
        DamageRegion damage;
        MoveList moves;
    };

    // The capture thread's pacing state.
    struct Pacing;
    enum class Step { Grab, Next, End };

    bool frameAfter(uint64_t sequence) const VY_REQUIRES(stateMutex);
    bool newerFrame(uint64_t sequence) const VY_REQUIRES(stateMutex);
    void wakeFrameWaiters();
    void takeFrameWaiters() VY_REQUIRES(wakeMutex, stateMutex);
    void run();
    bool sourceCanWait();
    // Waits for subscribers and for the next slot; decides whether this cycle grabs.
    Step pace(Pacing &pacing, bool canWait, bool &intervalChanged);
    // Tells the source a new interval, or waits for its next change; false when nothing is to be grabbed.
    bool prepareGrab(Pacing &pacing, bool canWait, bool intervalChanged);
    static void takeSlot(Pacing &pacing, int64_t nowNs);
    size_t mostFrames();
    uint64_t nextSequence();
    void yieldToSourceWaiters();
    void grabAndPublish();
    void warmSpareFrames(int32_t width, int32_t height, const PixelFormat &format);
    void latestSize(int32_t &width, int32_t &height);
    static bool sameSize(SysCapture &source, int32_t width, int32_t height);

    std::mutex sourceMutex;
    std::unique_ptr<SysCapture> source;
    std::atomic<bool> sourceInstalled{false};
    std::atomic<int32_t> pauseCount{0};
    // Threads blocked in lockSource; the capture thread lets them go before its next grab.
    std::atomic<int32_t> sourceWaiters{0};
    FramePool pool{PoolFrames};
    Mutex stateMutex;
    std::condition_variable frameReady;
    std::condition_variable sourceSwapped;
    uint64_t swapCount VY_GUARDED_BY(stateMutex) = 0;
    FrameRef latest VY_GUARDED_BY(stateMutex);
    std::deque<HistoryEntry> history VY_GUARDED_BY(stateMutex);
    uint64_t sequence VY_GUARDED_BY(stateMutex) = 0;
    std::vector<CaptureSubscriber *> subscribers VY_GUARDED_BY(stateMutex);
    // Held while a publication's waiting sessions are taken and woken: a subscriber that leaves passes
    // through it, so no event is set once its session may have gone.
    Mutex wakeMutex VY_ACQUIRED_BEFORE(stateMutex);
    std::vector<WakeEvent *> frameWakes VY_GUARDED_BY(wakeMutex);
    std::condition_variable wake;
    std::thread captureThread;
    std::atomic<bool> stopFlag{false};
};

} // namespace Vymora
