#include "server/core/session/ScratchGiveBack.h"

#include "server/encoders/EncoderSet.h"

#include <algorithm>

namespace Vymora {

void ScratchGiveBack::afterUpdate(const EncoderSet &encoders)
{
    held = encoders.holdsSpareScratch();
    lastUpdateNs = clock();
}

int64_t ScratchGiveBack::dueInNs() const
{
    if (!held)
        return -1;
    return std::max<int64_t>(0, lastUpdateNs + kHoldNs - clock());
}

void ScratchGiveBack::giveBackWhenDue(EncoderSet &encoders)
{
    if (dueInNs() != 0)
        return;
    encoders.giveBackSpareScratch();
    held = false;
}

} // namespace Vymora
