#pragma once
#include "server/core/DamageRegion.h"
#include "server/core/MoveList.h"
#include "server/core/PooledFrame.h"

#include <cstdint>

namespace Vymora {

// What a session missed since its last collection: the newest frame (one count held; the holder
// drops it with releaseFrame) with the union of the damage and moves published after its sequence.
struct FrameDelta {
    PooledFrame *frame = nullptr;
    int64_t timeNs = 0; // publication time of frame; 0 when its entry has left the history
    uint64_t sequence = 0;
    DamageRegion damage;
    MoveList moves;
    bool fullRefresh = false;
};

} // namespace Vymora
