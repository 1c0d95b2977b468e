#pragma once
#include "server/base/DamageRegion.h"
#include "server/base/Image.h"
#include "server/base/Rect.h"
#include "server/core/session/NamedTileCache.h"
#include "server/encoders/Encoder.h"

#include <vector>

namespace Vymora {

// What the steps of one update hand each other: the work list W, the deferred list D, the tiles T
// and their payloads P, the named-tile lookups (one per rect of W), and the source copy that the
// colour matrix changes. A session keeps one for all its updates, so the lists keep their capacity
// and an update allocates nothing for them.
struct UpdateLists {
    DamageRegion work;
    std::vector<Rect> deferred;
    std::vector<Rect> tiles;
    std::vector<Encoder::TilePayload> payloads;
    std::vector<NamedTileCache::Result> named;
    Image matrixSource;
};

} // namespace Vymora
