#pragma once
#include "server/base/DamageRegion.h"
#include "server/base/MoveList.h"
#include "server/core/capture/FrameRef.h"

#include <cstdint>

namespace Vymora {

// What a session missed since its last collection: the newest frame (a reference of its own, given
// back when the delta or whoever takes the frame from it lets go) with the union of the damage and
// moves published after its sequence.
struct FrameDelta {
    FrameRef frame;
    int64_t timeNs = 0; // publication time of frame; 0 when its entry has left the history
    uint64_t sequence = 0;
    DamageRegion damage;
    MoveList moves;
    bool fullRefresh = false;
};

} // namespace Vymora
