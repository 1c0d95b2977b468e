/*
 * Restarts a countdown with each update that leaves spare scratch, and reports its end once.
 */
#include "server/core/session/ScratchGiveBack.h"

#include <algorithm>

namespace Vymora {

void ScratchGiveBack::afterUpdate(bool holdsSpare)
{
    held = holdsSpare;
    lastUpdateNs = clock();
}

int64_t ScratchGiveBack::dueInNs() const
{
    if (!held)
        return -1;
    return std::max<int64_t>(0, lastUpdateNs + kHoldNs - clock());
}

bool ScratchGiveBack::takeDue()
{
    // Nothing held gives -1, so only an exact 0 is due.
    if (dueInNs() != 0)
        return false;
    held = false;
    return true;
}

} // namespace Vymora
