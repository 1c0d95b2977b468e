#pragma once
#include <cstdint>

namespace Vymora {

// Counts how often each distinct colour of a tile occurs, giving up as soon as more distinct colours
// turn up than a limit allows. Meant for the question "can a palette hold this tile at all?", asked
// before the costlier analysis: a set with no ordering, open addressing, and slots stamped with the
// count they belong to, so that starting a new count touches no memory.
class ColourTally {
public:
    // Larger limits are clamped to this; the table then stays at most half full.
    static constexpr int32_t maxLimit = 256;

    // Starts a new count that gives up beyond limit distinct colours.
    void start(int32_t limit);
    // Adds n occurrences of the colour. False once more than the limit of distinct colours were
    // seen: the count is then spent until the next start.
    bool add(uint32_t colour, int32_t n)
    {
        const uint64_t key = stamp_ | colour;
        for (uint32_t i = (colour * 0x9E3779B1u) >> (32 - slotBits);; i = (i + 1) & (slotCount - 1)) {
            if (keys_[i] == key) {
                counts_[i] += n;
                largest_ = counts_[i] > largest_ ? counts_[i] : largest_;
                return true;
            }
            if ((keys_[i] & stampMask) != stamp_)
                return insert(i, key, n);
        }
    }

    int32_t distinct() const { return distinct_; }
    // The number of occurrences of the most frequent colour.
    int32_t largest() const { return largest_; }

private:
    static constexpr int32_t slotBits = 9;
    static constexpr uint32_t slotCount = 1u << slotBits;
    static constexpr uint64_t stampMask = 0xFFFFFFFF00000000ull;

    bool insert(uint32_t slot, uint64_t key, int32_t n);

    uint64_t stamp_ = 0;
    int32_t limit_ = 0;
    int32_t distinct_ = 0;
    int32_t largest_ = 0;
    uint64_t keys_[slotCount] = {};
    int32_t counts_[slotCount] = {};
};

} // namespace Vymora
