#include "server/encoders/ColourTally.h"

#include <algorithm>

namespace Vymora {

void ColourTally::start(int32_t limit)
{
    stamp_ += uint64_t(1) << 32;
    if (stamp_ == 0) { // the stamps came round: forget every slot for real
        std::fill(keys_, keys_ + slotCount, uint64_t(0));
        stamp_ = uint64_t(1) << 32;
    }
    limit_ = std::min(std::max(limit, int32_t(0)), maxLimit);
    distinct_ = 0;
    largest_ = 0;
}

bool ColourTally::insert(uint32_t slot, uint64_t key, int32_t n)
{
    if (distinct_ >= limit_) {
        distinct_ = limit_ + 1;
        return false;
    }
    ++distinct_;
    keys_[slot] = key;
    counts_[slot] = n;
    largest_ = std::max(largest_, n);
    return true;
}

} // namespace Vymora
