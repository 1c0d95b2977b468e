/*
 * Folds newly recorded copy moves into an accumulated list, joining a move to an earlier one where
 * it carries the same content on. The result holds only if no move reads what another writes;
 * otherwise merge fails and the moves can be added to a region instead.
 */
#include "server/base/MoveList.h"

#include "server/base/DamageRegion.h"

namespace Vymora {

namespace {

bool meetsAny(const Rect &r, const DamageRegion &damage)
{
    for (const Rect &d : damage.rects) {
        if (r.intersects(d))
            return true;
    }
    return false;
}

} // namespace

bool MoveList::merge(const MoveList &incoming, const DamageRegion &damage)
{
    for (int32_t n = 0; n < incoming.used(); ++n) {
        const CopyMove &m = incoming.moves[n];
        if (m.destination().isEmpty() || (m.dx == 0 && m.dy == 0))
            continue;
        const Rect source = m.source();
        // The content the move would copy has changed since it was recorded.
        if (meetsAny(source, damage))
            return false;
        CopyMove *chained = nullptr;
        // Only an exact match is chained, and the steps add up: dx 5 followed by dx 3 leaves one
        // move with dx 8 that ends where the later one ends.
        for (int32_t k = 0; k < used() && !chained; ++k) {
            if (moves[k].destination() == source)
                chained = &moves[k];
        }
        if (chained) {
            chained->left = m.left;
            chained->top = m.top;
            chained->right = m.right;
            chained->bottom = m.bottom;
            chained->dx += m.dx;
            chained->dy += m.dy;
            continue;
        }
        // A ninth move fails the merge instead of being dropped, as its change would otherwise be
        // lost.
        if (used() == kMaxMoves)
            return false;
        moves[used()] = m;
        count = used() + 1;
    }
    // A copy may overlap its own destination but never read what another copy writes.
    for (int32_t j = 0; j < used(); ++j) {
        // Both orders of a pair are tested, since either move may read what the other writes.
        for (int32_t k = 0; k < used(); ++k) {
            if (j != k && moves[j].source().intersects(moves[k].destination()))
                return false;
        }
    }
    return true;
}

void MoveList::addToRegion(DamageRegion &region) const
{
    for (int32_t k = 0; k < used(); ++k) {
        region.add(moves[k].destination());
        region.add(moves[k].source());
    }
}

} // namespace Vymora
