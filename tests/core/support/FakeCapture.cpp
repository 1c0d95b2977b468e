/*
 * Plays a screen whose picture changes on command. change() queues a change and wakes
 * waitForChange(), takeDamage() turns one queued change into the next generation and its rect, and
 * grabFrame() stamps that generation into the frame, where generationOf() reads it back. A test
 * can so match a published frame to the damage behind it. The counters and switches are atomics
 * because tests touch them while the capture thread runs.
 */
#include "core/support/FakeCapture.h"

#include <algorithm>
#include <cstring>

namespace Vymora {

class FakeCapture::Call {
public:
    explicit Call(FakeCapture &c) : capture(c)
    {
        // fetch_add returns the count before this call, so anything but 0 means another call is
        // still inside. overlap stays set once raised.
        if (capture.inCall.fetch_add(1) != 0)
            capture.overlap.store(true);
    }
    ~Call() { capture.inCall.fetch_sub(1); }

private:
    FakeCapture &capture;
};

FakeCapture::FakeCapture(int32_t width, int32_t height, std::atomic<bool> *destroyed)
    : width(width), height(height), destroyed(destroyed)
{
}

FakeCapture::~FakeCapture()
{
    // Held here too, so destroying the source during another call counts as an overlap.
    Call call(*this);
    if (destroyed)
        destroyed->store(true);
}

std::vector<std::chrono::steady_clock::time_point> FakeCapture::cycleTimes()
{
    std::lock_guard<std::mutex> lock(timesMutex);
    return times;
}

void FakeCapture::frameSize(int32_t &w, int32_t &h)
{
    Call call(*this);
    w = width;
    h = height;
}

bool FakeCapture::grabFrame(Image &frame)
{
    Call call(*this);
    if (refuseGrabs.load())
        return false;
    const size_t bytes = size_t(width) * size_t(height) * size_t(nativePixelFormat().bytesPerPixel());
    if (frame.pixels.size() < bytes)
        coldGrabs.fetch_add(1);
    // Judged before allocate() below, which gives the frame this size and storage whatever it held
    // before.
    const bool sized = frame.width == width && frame.height == height && !frame.pixels.empty();
    if (sized && std::find(filled.begin(), filled.end(), frame.pixels.data()) == filled.end())
        strangeSizedGrabs.fetch_add(1);
    frame.allocate(width, height, nativePixelFormat());
    if (std::find(filled.begin(), filled.end(), frame.pixels.data()) == filled.end())
        filled.push_back(frame.pixels.data());
    if (paint.load() >= 0)
        std::memset(frame.pixels.data(), paint.load(), bytes);
    // Written after the paint, which would otherwise overwrite it.
    const int g = generation.load();
    std::memcpy(frame.pixels.data(), &g, sizeof(g));
    grabs.fetch_add(1);
    return true;
}

void FakeCapture::setInterval(int64_t microseconds)
{
    Call call(*this);
    lastInterval.store(microseconds);
}

bool FakeCapture::canWait()
{
    Call call(*this);
    return waits.load();
}

bool FakeCapture::waitForChange(uint32_t milliseconds)
{
    std::unique_lock<std::mutex> lock(changeMutex);
    lastWaitMs.store(milliseconds);
    // Counted with changeMutex held: a change() made after seeing the count gets the mutex only
    // once the wait has let go of it, so its wake-up is not lost. The wait leaves pendingChanges
    // alone; takeDamage() uses them up.
    waitsEntered.fetch_add(1);
    return changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [&] { return pendingChanges.load() > 0 || alwaysChanged.load(); });
}

void FakeCapture::change()
{
    {
        std::lock_guard<std::mutex> lock(changeMutex);
        pendingChanges.fetch_add(1);
    }
    changed.notify_all();
}

void FakeCapture::screenRect(int32_t &l, int32_t &t, int32_t &r, int32_t &b)
{
    Call call(*this);
    l = t = 0;
    r = width;
    b = height;
}

void FakeCapture::takeDamage(DamageRegion &out)
{
    Call call(*this);
    damageTakes.fetch_add(1);
    {
        std::lock_guard<std::mutex> lock(timesMutex);
        times.push_back(std::chrono::steady_clock::now());
    }
    out = DamageRegion();
    int pending = pendingChanges.load();
    // Takes one change and never goes below 0, even against a concurrent change(): a failed
    // exchange reloads pending and tries again.
    while (pending > 0 && !pendingChanges.compare_exchange_weak(pending, pending - 1)) {
    }
    if (pending <= 0 && !alwaysChanged.load())
        return;
    // With generation at 0, the first change makes it 1 and reports row 10.
    out.add(rectOf(generation.fetch_add(1) + 1));
}

bool FakeCapture::pointerPos(int32_t &x, int32_t &y)
{
    Call call(*this);
    x = y = -1;
    return false;
}

void FakeCapture::sourceSize(int32_t &w, int32_t &h)
{
    Call call(*this);
    w = width;
    h = height;
}

int FakeCapture::generationOf(const Image &frame)
{
    int g = 0;
    std::memcpy(&g, frame.data(), sizeof(g));
    return g;
}

} // namespace Vymora
