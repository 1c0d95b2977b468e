#include "server/encoders/Palette.h"

#include <algorithm>

namespace Vymora {

void Palette::reset(int32_t limit)
{
    limit_ = std::min(std::max(limit, int32_t(0)), maxColours);
    count_ = 0;
    used_ = 0;
    std::fill(buckets_, buckets_ + 256, none);
}

void Palette::clear()
{
    // Only the buckets of the colours added since the last clear hold chains.
    for (int32_t n = 0; n < used_; ++n)
        buckets_[bucketOf(nodes_[n].colour)] = none;
    count_ = 0;
    used_ = 0;
}

int32_t Palette::add(uint32_t colour, int32_t weight)
{
    uint8_t node = 0;
    return add(colour, weight, node);
}

int32_t Palette::add(uint32_t colour, int32_t weight, uint8_t &node)
{
    const unsigned bucket = bucketOf(colour);
    int16_t *link = &buckets_[bucket];
    for (int16_t n = *link; n != none; n = nodes_[n].next) {
        if (nodes_[n].colour != colour) {
            link = &nodes_[n].next;
            continue;
        }
        int32_t index = nodes_[n].entry;
        const int32_t count = entries_[index].count + weight;
        while (index > 0 && entries_[index - 1].count < count) {
            place(index, entries_[index - 1].node, entries_[index - 1].count);
            --index;
        }
        place(index, n, count);
        node = uint8_t(n);
        return count_;
    }
    if (count_ >= maxColours || count_ >= limit_ || used_ >= maxColours) {
        count_ = 0;
        return 0;
    }
    const int16_t added = int16_t(used_++);
    nodes_[added] = {none, 0, colour};
    *link = added;
    int32_t index = count_;
    while (index > 0 && entries_[index - 1].count < weight) {
        place(index, entries_[index - 1].node, entries_[index - 1].count);
        --index;
    }
    place(index, added, weight);
    node = uint8_t(added);
    return ++count_;
}

uint8_t Palette::lookup(uint32_t colour) const
{
    for (int16_t n = buckets_[bucketOf(colour)]; n != none; n = nodes_[n].next) {
        if (nodes_[n].colour == colour)
            return uint8_t(nodes_[n].entry);
    }
    return notHeld;
}

} // namespace Vymora
