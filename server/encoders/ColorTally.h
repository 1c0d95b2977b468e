#pragma once
#include <cstdint>

namespace Vymora {

// Counts how often each distinct colour of a tile occurs, giving up as soon as more distinct colours
// turn up than a limit allows. Meant for the question "can a palette hold this tile at all?", asked
// before the costlier analysis: a set with no ordering, open addressing, and slots stamped with the
// count they belong to, so that starting a new count touches no memory. Adding a colour takes no
// branch on whether it was new, as that is as likely as not on a many-coloured tile.
class ColorTally {
public:
    // Larger limits are clamped to this; the table then stays at most half full.
    static constexpr int32_t maxLimit = 256;

    // Starts a new count that gives up beyond limit distinct colours.
    void start(int32_t limit);
    // Adds one occurrence of the colour. False once more than the limit of distinct colours were
    // seen: the count is then spent until the next start.
    bool add(uint32_t colour)
    {
        if (distinct_ > limit_)
            return false;
        const uint64_t key = stamp_ | colour;
        uint32_t i = (colour * 0x9E3779B1u) >> (32 - slotBits);
        // A slot of this count that holds another colour differs from the key in the low half only.
        while ((keys_[i] ^ key) - 1 < 0xFFFFFFFFu)
            i = (i + 1) & (slotCount - 1);
        const uint64_t held = keys_[i];
        const int32_t fresh = held != key;
        keys_[i] = key;
        counts_[i] = (counts_[i] & (fresh - 1)) + 1;
        held_[distinct_] = uint16_t(i);
        distinct_ += fresh;
        return distinct_ <= limit_;
    }

    int32_t distinct() const { return distinct_; }
    // The number of occurrences of the most frequent colour.
    int32_t largest() const;

private:
    static constexpr int32_t slotBits = 9;
    static constexpr uint32_t slotCount = 1u << slotBits;

    uint64_t stamp_ = 0;
    int32_t limit_ = 0;
    int32_t distinct_ = 0;
    uint64_t keys_[slotCount] = {};
    int32_t counts_[slotCount] = {};
    // The slots taken, in the order their colours came.
    uint16_t held_[maxLimit + 1] = {};
};

} // namespace Vymora
