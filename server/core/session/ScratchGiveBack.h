#pragma once
#include "server/base/SteadyClock.h"

#include <cstdint>

namespace Vymora {

// When a session gives back what large updates left in its scratch beyond what it keeps between
// updates (its encoders' buffers past their kept parts, the frame converted for a client in a pixel
// format of its own): once it has sent nothing for a while. Whole screens one after another (a client
// that asks for the whole picture again and again, a film over the whole screen) come closer together
// than that and keep their pages, which would otherwise have to be faulted in again for each of them;
// the first whole picture of a still screen stays no longer than that with a client that gets nothing
// more. Session thread only.
class ScratchGiveBack {
public:
    // How long a session holds what its last large update left.
    static constexpr int64_t kHoldNs = 250000000;

    explicit ScratchGiveBack(SteadyClockNs clock = steadyNowNs) : clock(clock) {}

    // After an update went out: the hold starts again while the session holds anything past its kept
    // parts, and ends when that went back by itself.
    void afterUpdate(bool holdsSpare);
    // Nanoseconds until the give-back falls due; -1 while nothing is held, so nothing to wake for.
    int64_t dueInNs() const;
    // True once, when the give-back is due: the caller gives back what it holds.
    bool takeDue();

private:
    SteadyClockNs clock;
    bool held = false;
    int64_t lastUpdateNs = 0;
};

} // namespace Vymora
