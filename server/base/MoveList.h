#pragma once
#include "server/base/CopyMove.h"

#include <cstdint>

namespace Vymora {

class DamageRegion;

// Up to eight copy moves that are carried beside the damage.
class MoveList {
public:
    static constexpr int32_t kMaxMoves = 8;

    CopyMove moves[kMaxMoves];
    int32_t count = 0;

    // Folds the moves of incoming into this accumulated list, given the damage accumulated before them.
    // False when the moves cannot be kept as moves; the list may then hold partly merged moves, and the
    // caller turns both lists into damage with addToRegion.
    bool merge(const MoveList &incoming, const DamageRegion &damage);
    // Adds every move's destination, then its source, to the region.
    void addToRegion(DamageRegion &region) const;

private:
    // The count clamped to the array, so a damaged count never reads past it.
    int32_t used() const { return count < 0 ? 0 : count > kMaxMoves ? kMaxMoves : count; }
};

} // namespace Vymora
