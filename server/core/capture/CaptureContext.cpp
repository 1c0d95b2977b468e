#include "server/core/capture/CaptureContext.h"

#include "common/windows/TimerResolutionHold.h"
#include "server/base/SteadyClock.h"
#include "server/base/WakeEvent.h"
#include "server/trace/FlightRecorder.h"
#include "server/trace/FlightScope.h"

#include <algorithm>
#include <chrono>

namespace Vymora {

namespace {

constexpr std::chrono::milliseconds IdleWait{200};
constexpr std::chrono::microseconds PoolRetry{500};
constexpr std::chrono::microseconds YieldStep{200};
constexpr int YieldSteps = 250;
constexpr int WarmSpares = 2;

std::chrono::steady_clock::time_point steadyAt(int64_t ns)
{
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

} // namespace

struct CaptureContext::Pacing {
    TimerResolutionHold hold;
    int64_t deadlineNs = steadyNowNs();
    int64_t lastIntervalUs = 0;
};

CaptureContext::CaptureContext() = default;

CaptureContext::~CaptureContext()
{
    stopThread();
    // Frames go back to the pool outside the state lock: the pool's lock is always taken alone.
    FrameRef dropped;
    {
        MutexLock lock(stateMutex);
        dropped = std::move(latest);
        history.clear();
    }
}

void CaptureContext::subscribe(CaptureSubscriber &subscriber, int64_t intervalUs)
{
    {
        MutexLock lock(stateMutex);
        if (subscriber.active.load())
            return;
        subscriber.intervalUs.store(intervalUs);
        // Nothing collected yet: the first collection delivers the newest frame as a full refresh,
        // even when the screen no longer changes.
        subscriber.lastSequence = 0;
        subscriber.active.store(true);
        subscribers.push_back(&subscriber);
    }
    wake.notify_all();
}

void CaptureContext::unsubscribe(CaptureSubscriber &subscriber)
{
    {
        MutexLock lock(stateMutex);
        if (!subscriber.active.load())
            return;
        subscriber.active.store(false);
        subscribers.erase(std::remove(subscribers.begin(), subscribers.end(), &subscriber), subscribers.end());
    }
    // A publication that took this subscriber's event before it left has set it once this passes.
    { MutexLock publication(wakeMutex); }
    wake.notify_all();
}

void CaptureContext::setInterval(CaptureSubscriber &subscriber, int64_t intervalUs)
{
    if (intervalUs < subscriber.intervalUs.exchange(intervalUs))
        wake.notify_all();
}

CaptureContext::LockedSource CaptureContext::lockSource()
{
    LockedSource handle;
    if (pauseCount.load() > 0)
        return handle;
    sourceWaiters.fetch_add(1);
    handle.lock = std::unique_lock<std::mutex>(sourceMutex);
    sourceWaiters.fetch_sub(1);
    handle.source = source.get();
    return handle;
}

// A grab of a large picture holds the source for a long time, and the capture thread would take the
// lock again at once: whoever already waits for it (a session's handshake) goes first.
void CaptureContext::yieldToSourceWaiters()
{
    for (int i = 0; i < YieldSteps && sourceWaiters.load() > 0 && !stopFlag.load(); ++i)
        std::this_thread::sleep_for(YieldStep);
}

CaptureContext::LockedSource CaptureContext::tryLockSource()
{
    LockedSource handle;
    if (pauseCount.load() > 0)
        return handle;
    handle.lock = std::unique_lock<std::mutex>(sourceMutex, std::try_to_lock);
    if (handle.lock.owns_lock())
        handle.source = source.get();
    return handle;
}

void CaptureContext::setSource(std::unique_ptr<SysCapture> next)
{
    pauseCount.fetch_add(1);
    stopThread();
    std::unique_ptr<SysCapture> old;
    {
        std::lock_guard<std::mutex> lock(sourceMutex);
        old = std::move(source);
        source = std::move(next);
        sourceInstalled.store(source != nullptr);
    }
    pauseCount.fetch_sub(1);
    FrameRef dropped;
    {
        MutexLock lock(stateMutex);
        dropped = std::move(latest);
        history.clear();
        ++swapCount;
    }
    sourceSwapped.notify_all();
    dropped.reset();
    old.reset();
    if (sourceInstalled.load() && !captureThread.joinable()) {
        stopFlag.store(false);
        captureThread = std::thread(&CaptureContext::run, this);
    }
}

uint64_t CaptureContext::sourceSwaps()
{
    MutexLock lock(stateMutex);
    return swapCount;
}

bool CaptureContext::waitForSourceSwap(uint64_t seen, int timeoutMs)
{
    MutexLock lock(stateMutex);
    return sourceSwapped.wait_for(lock.native(), std::chrono::milliseconds(timeoutMs),
                                  [&]() VY_REQUIRES(stateMutex) { return swapCount != seen; });
}

void CaptureContext::stopThread()
{
    if (!captureThread.joinable())
        return;
    {
        MutexLock lock(stateMutex);
        stopFlag.store(true);
    }
    wake.notify_all();
    frameReady.notify_all();
    captureThread.join();
}

FrameDelta CaptureContext::collectSince(uint64_t &since)
{
    FrameDelta delta;
    MutexLock lock(stateMutex);
    if (!latest || latest->sequence <= since)
        return delta;
    delta.frame = latest.share();
    delta.sequence = latest->sequence;
    if (!history.empty() && history.back().sequence == latest->sequence)
        delta.timeNs = history.back().timeNs;

    bool reachesBack = false;
    bool mergeFailed = false;
    for (const HistoryEntry &entry : history) {
        if (entry.sequence <= since)
            continue;
        reachesBack = reachesBack || entry.sequence == since + 1;
        if (!mergeFailed && !delta.moves.merge(entry.moves, delta.damage))
            mergeFailed = true;
        if (mergeFailed)
            entry.moves.addToRegion(delta.damage);
        for (const Rect &r : entry.damage.rects)
            delta.damage.add(r);
    }
    if (mergeFailed) {
        delta.moves.addToRegion(delta.damage);
        delta.moves.count = 0;
    }
    if (!reachesBack || since == 0) {
        delta.fullRefresh = true;
        delta.moves.count = 0;
    }
    since = latest->sequence;
    return delta;
}

bool CaptureContext::frameAfter(uint64_t since) const
{
    return stopFlag.load() || newerFrame(since);
}

bool CaptureContext::waitForFrame(const uint64_t &since, int64_t timeoutUs)
{
    MutexLock lock(stateMutex);
    const auto ready = [&]() VY_REQUIRES(stateMutex) { return frameAfter(since); };
    if (timeoutUs <= 0)
        return ready();
    return frameReady.wait_until(lock.native(), std::chrono::steady_clock::now() + std::chrono::microseconds(timeoutUs),
                                 ready);
}

bool CaptureContext::newerFrame(uint64_t since) const
{
    return latest && latest->sequence > since;
}

bool CaptureContext::wantFrame(CaptureSubscriber &subscriber)
{
    MutexLock lock(stateMutex);
    if (newerFrame(subscriber.lastSequence))
        return true;
    subscriber.wantsFrame = true;
    return false;
}

void CaptureContext::dropFrameWish(CaptureSubscriber &subscriber)
{
    MutexLock lock(stateMutex);
    subscriber.wantsFrame = false;
}

// The events are set with the state lock let go: each session set here goes for that lock at once, to
// collect the frame, and would otherwise sleep on it while the rest were set.
void CaptureContext::wakeFrameWaiters()
{
    MutexLock waking(wakeMutex);
    {
        MutexLock lock(stateMutex);
        takeFrameWaiters();
    }
    for (WakeEvent *event : frameWakes)
        event->set();
    frameWakes.clear();
}

// A session that collected the newest frame since the publication, and asked for the next, keeps its
// wish for that one.
void CaptureContext::takeFrameWaiters()
{
    for (CaptureSubscriber *s : subscribers) {
        if (!s->wantsFrame || !s->wake || !newerFrame(s->lastSequence))
            continue;
        s->wantsFrame = false;
        frameWakes.push_back(s->wake);
    }
}

void CaptureContext::run()
{
    FlightRecorder::instance().nameThread("capture");
    Pacing pacing;
    while (!stopFlag.load()) {
        const bool canWait = sourceCanWait();
        bool intervalChanged = false;
        const Step step = pace(pacing, canWait, intervalChanged);
        if (step == Step::End)
            break;
        if (step == Step::Grab && prepareGrab(pacing, canWait, intervalChanged))
            grabAndPublish();
    }
    pacing.hold.release();
}

bool CaptureContext::sourceCanWait()
{
    if (pauseCount.load() >= 1)
        return false;
    std::lock_guard<std::mutex> lock(sourceMutex);
    return source && source->canWait();
}

CaptureContext::Step CaptureContext::pace(Pacing &pacing, bool canWait, bool &intervalChanged)
{
    MutexLock lock(stateMutex);
    if (subscribers.empty()) {
        pacing.hold.set(false);
        wake.wait_for(lock.native(), IdleWait,
                      [&]() VY_REQUIRES(stateMutex) { return stopFlag.load() || !subscribers.empty(); });
        if (stopFlag.load())
            return Step::End;
        if (subscribers.empty())
            return Step::Next;
    }
    pacing.hold.set(true);
    int64_t interval = subscribers.front()->intervalUs.load();
    for (const CaptureSubscriber *s : subscribers)
        interval = std::min(interval, s->intervalUs.load());
    int64_t now = steadyNowNs();
    if (interval != pacing.lastIntervalUs) {
        pacing.lastIntervalUs = interval;
        pacing.deadlineNs = now;
        intervalChanged = true;
    }
    if (now < pacing.deadlineNs) {
        wake.wait_until(lock.native(), steadyAt(pacing.deadlineNs), [&] { return stopFlag.load(); });
        return Step::Next;
    }
    // A source that waits for its changes takes its slot when one comes (prepareGrab), so that an
    // idle screen costs no wake-up of its own and a fast one is grabbed no faster than asked.
    if (!canWait)
        takeSlot(pacing, now);
    return Step::Grab;
}

// Missed slots are skipped, not caught up.
void CaptureContext::takeSlot(Pacing &pacing, int64_t nowNs)
{
    pacing.deadlineNs += pacing.lastIntervalUs * 1000;
    if (pacing.deadlineNs < nowNs)
        pacing.deadlineNs = nowNs + pacing.lastIntervalUs * 1000;
}

bool CaptureContext::prepareGrab(Pacing &pacing, bool canWait, bool intervalChanged)
{
    if (intervalChanged) {
        LockedSource locked = lockSource();
        if (!locked)
            return false;
        locked->setInterval(pacing.lastIntervalUs);
    }
    if (!canWait)
        return true;
    // The source is only replaced while this thread is stopped, so it can be read without its lock;
    // a blocking wait must not hold the lock.
    SysCapture *waiting = source.get();
    if (!waiting)
        return false;
    // The source ends its wait at its next change, so a still screen need not wake this thread each
    // interval: it wakes as seldom as with no subscriber, which also bounds how long a stop waits.
    const int64_t ms = std::max<int64_t>(IdleWait.count(), (pacing.lastIntervalUs + 999) / 1000);
    if (!waiting->waitForChange(uint32_t(ms)))
        return false;
    takeSlot(pacing, steadyNowNs());
    return true;
}

// Every session holds at most one frame (it lets the previous go when it takes a new one), so with
// the newest frame and the one being grabbed the pool never needs more than its own count plus one
// per subscriber: a session that stops asking or reading costs one frame, and never stops the others.
size_t CaptureContext::mostFrames()
{
    MutexLock lock(stateMutex);
    return size_t(PoolFrames) + subscribers.size();
}

// The number the next publication will carry; only this thread moves it on.
uint64_t CaptureContext::nextSequence()
{
    MutexLock lock(stateMutex);
    return sequence + 1;
}

// The size of the newest frame; -1 x -1 before the first. Only the capture thread publishes, so it
// holds until that thread's next publication.
void CaptureContext::latestSize(int32_t &width, int32_t &height)
{
    MutexLock lock(stateMutex);
    if (!latest)
        return;
    width = latest->image.width;
    height = latest->image.height;
}

bool CaptureContext::sameSize(SysCapture &source, int32_t width, int32_t height)
{
    int32_t w = 0, h = 0;
    source.frameSize(w, h);
    return width >= 0 && w == width && h == height;
}

void CaptureContext::grabAndPublish()
{
    FrameRef frame = FrameRef::adopt(pool.acquire(nextSequence(), mostFrames()));
    if (!frame) {
        FlightRecorder::instance().mark(FlightSpan::Dropped, 0);
        std::this_thread::sleep_for(PoolRetry);
        return;
    }
    DamageRegion damage;
    MoveList moves;
    bool grabbed = false;
    int32_t latestWidth = -1, latestHeight = -1;
    latestSize(latestWidth, latestHeight);
    yieldToSourceWaiters();
    {
        LockedSource locked = lockSource();
        if (locked) {
            locked->takeDamage(damage);
            locked->takeMoves(moves);
            // Nothing to publish: the whole-frame copy of a grab would only be dropped.
            const bool idle = damage.isEmpty() && moves.count == 0 && sameSize(*locked.get(), latestWidth, latestHeight);
            if (!idle) {
                FlightScope span(FlightSpan::Publish);
                grabbed = locked->grabFrame(frame->image);
            }
        }
    }
    if (!grabbed)
        return;
    // Frames go back to the pool outside the state lock: the pool's lock is always taken alone.
    FrameRef previous;
    uint64_t published = 0;
    const int32_t width = frame->image.width;
    const int32_t height = frame->image.height;
    const PixelFormat format = frame->image.format;
    {
        MutexLock lock(stateMutex);
        const bool sizeChanged = !latest || latest->image.width != frame->image.width
            || latest->image.height != frame->image.height;
        if (damage.isEmpty() && moves.count == 0 && !sizeChanged) {
            previous = std::move(frame);
        } else {
            published = ++sequence;
            previous = std::move(latest);
            latest = std::move(frame);
            history.push_back({published, FlightRecorder::wallNowNs(), std::move(damage), moves});
            if (history.size() > HistoryLength)
                history.pop_front();
        }
    }
    if (published != 0)
        wakeFrameWaiters();
    previous.reset();
    if (published == 0)
        return;
    FlightRecorder::instance().mark(FlightSpan::Produced, int32_t(uint32_t(published)));
    frameReady.notify_all();
    warmSpareFrames(width, height, format);
}

// The next grabs write into the pool's topmost free frames. One that never held a picture of this size
// would take its first touch of every page (a frame's worth of page faults and zeroing) in a grab, on
// the way from a change to the clients; here, just after a publication, the thread is otherwise idle
// until its next slot while the sessions encode what it published. Two are kept warm: the next grab's,
// and the one more it needs while a session still holds the frame before the newest. A frame with
// storage enough for the size is left as it is, so this costs nothing once the frames in use are warm.
// Only free frames of a pool at its base count are taken: above it, a frame given back could be freed,
// warm or not.
void CaptureContext::warmSpareFrames(int32_t width, int32_t height, const PixelFormat &format)
{
    if (pool.frameCount() > size_t(PoolFrames))
        return;
    // Given back in the opposite order (the array's end first), which keeps the free frames' order.
    const size_t bytes = size_t(width) * size_t(height) * size_t(format.bytesPerPixel());
    FrameRef spares[WarmSpares];
    for (FrameRef &spare : spares) {
        spare = FrameRef::adopt(pool.acquire(0));
        if (!spare)
            return;
        Image &image = spare->image;
        // A frame the source grabs by borrowing its own buffer needs no storage of the pool's.
        if (image.external || image.pixels.size() >= bytes)
            continue;
        image.allocate(width, height, format);
        // The storage is ready but holds no picture. Sources know their buffers by address and copy
        // only what changed into one they filled before; this one may sit where a freed frame of
        // theirs was. Without a size it is a new frame to them, copied whole into the storage.
        image.width = 0;
        image.height = 0;
    }
}

} // namespace Vymora
