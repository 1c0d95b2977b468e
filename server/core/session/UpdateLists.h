#pragma once
#include "server/base/DamageRegion.h"
#include "server/base/Image.h"
#include "server/base/MoveList.h"
#include "server/base/Rect.h"
#include "server/core/session/NamedTileCache.h"
#include "server/encoders/Encoder.h"

#include <vector>

namespace Vymora {

// What the steps of one update hand each other: the work list W, the deferred list D, the tiles T
// and their payloads P, the named-tile lookups (one per rect of W), the source copy that the
// colour matrix changes, the update's copy of the session's moves, and what its damage holds after
// the update. A session keeps one for all its updates, so the lists keep their capacity
// and an update allocates nothing for them.
struct UpdateLists {
    DamageRegion work;
    std::vector<Rect> deferred;
    std::vector<Rect> tiles;
    std::vector<Encoder::TilePayload> payloads;
    std::vector<NamedTileCache::Result> named;
    Image matrixSource;
    // The session's moves as this update sends them: emptied where they go as pixels instead.
    MoveList moves;
    // The rectangles the session's damage is made of again after a written update, in order.
    std::vector<Rect> owed;
};

} // namespace Vymora
