#include "server/encoders/ColorTally.h"

#include <algorithm>

namespace Vymora {

void ColorTally::start(int32_t limit)
{
    stamp_ += uint64_t(1) << 32;
    if (stamp_ == 0) { // the stamps came round: forget every slot for real
        std::fill(keys_, keys_ + slotCount, uint64_t(0));
        stamp_ = uint64_t(1) << 32;
    }
    limit_ = std::min(std::max(limit, int32_t(0)), maxLimit);
    distinct_ = 0;
}

int32_t ColorTally::largest() const
{
    int32_t most = 0;
    for (int32_t k = 0; k < std::min(distinct_, limit_); ++k)
        most = std::max(most, counts_[held_[k]]);
    return most;
}

} // namespace Vymora
