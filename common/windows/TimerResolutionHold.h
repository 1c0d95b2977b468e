#pragma once
// The process-wide 1 ms timer resolution (winmm's timeBeginPeriod and timeEndPeriod, which must pair),
// held by reference count. Each program keeps its own: the server while it paces frames and while
// clients are connected, the tray while the server reports clients.

namespace Vymora {

// One owner's hold on the process-wide 1 ms timer resolution. The first hold taken in the process
// raises the resolution, the last one dropped restores it. A hold belongs to one thread.
class TimerResolutionHold {
public:
    // Takes or drops the hold when the wanted state differs from the current one.
    void set(bool want);
    // Drops the hold if it is taken.
    void release();
    bool isHeld() const { return held; }

private:
    bool held = false;
};

// Takes (on) or drops (off) one counted hold; without winmm's functions nothing happens.
void setTimerResolution(bool on);
// The one hold for connected sessions: acts only when the state changes. Safe from any thread.
void setSessionTimerResolution(bool on);

} // namespace Vymora
