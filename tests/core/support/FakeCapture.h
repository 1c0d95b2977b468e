#pragma once
#include "server/platform/SysCapture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace Vymora {

// A scripted capture source for the capture hub's tests. Each takeDamage that finds pending changes
// starts a new picture (its generation is written into the frame's first pixel) and reports one
// 1-pixel-high rect at row 10 x generation, far enough apart that no two ever merge. Every call
// checks that no other call runs at the same time.
class FakeCapture : public SysCapture {
public:
    FakeCapture(int32_t width = 64, int32_t height = 48, std::atomic<bool> *destroyed = nullptr);
    ~FakeCapture() override;

    std::atomic<int> pendingChanges{0};
    std::atomic<bool> alwaysChanged{false};
    std::atomic<int> generation{0};
    std::atomic<int> grabs{0};
    // Grabs into a frame without pixel storage of the grabbed size, which the grab had to make.
    std::atomic<int> coldGrabs{0};
    // Grabs handed a frame already sized for a picture in storage this source never filled: a source
    // that knows its buffers by address would take it for one of its own and copy only the changes.
    std::atomic<int> strangeSizedGrabs{0};
    std::atomic<int> damageTakes{0};
    std::atomic<bool> overlap{false};
    std::atomic<int64_t> lastInterval{0};
    // A source that waits for its changes: waitForChange blocks until change() or its timeout.
    std::atomic<bool> waits{false};
    std::atomic<int> waitsEntered{0};
    std::atomic<uint32_t> lastWaitMs{0};
    // While set, every grab fails: nothing is published.
    std::atomic<bool> refuseGrabs{false};
    // When 0 to 255, every byte of a grabbed picture but its generation is this value.
    std::atomic<int> paint{-1};

    // One more pending change, waking a waitForChange.
    void change();

    // When each cycle took the damage, grabbing or not.
    std::vector<std::chrono::steady_clock::time_point> cycleTimes();

    bool start() override { return true; }
    void frameSize(int32_t &w, int32_t &h) override;
    bool grabFrame(Image &frame) override;
    void setInterval(int64_t microseconds) override;
    bool canWait() override;
    // Runs beside the other calls, as the hub makes it without the source lock.
    bool waitForChange(uint32_t milliseconds) override;
    void screenRect(int32_t &l, int32_t &t, int32_t &r, int32_t &b) override;
    void takeDamage(DamageRegion &out) override;
    bool pointerPos(int32_t &x, int32_t &y) override;
    void sourceSize(int32_t &w, int32_t &h) override;

    // A new frame size, with no damage reported for it.
    void resize(int32_t w, int32_t h)
    {
        width = w;
        height = h;
    }

    static Rect rectOf(int g) { return Rect{10 * g, 0, 10 * g + 1, 1}; }
    static int generationOf(const Image &frame);

private:
    class Call;

    std::atomic<int32_t> width;
    std::atomic<int32_t> height;
    std::atomic<bool> *destroyed;
    std::atomic<int> inCall{0};
    std::mutex changeMutex;
    std::condition_variable changed;
    std::mutex timesMutex;
    std::vector<std::chrono::steady_clock::time_point> times;
    // The storage this source has written a picture into; only the capture thread grabs.
    std::vector<const uint8_t *> filled;
};

} // namespace Vymora
