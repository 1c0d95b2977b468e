#pragma once
#include <cstdint>

namespace Vymora {

// A small colour table kept in order of decreasing count, with a hash lookup from colour to entry.
// Fixed-size: resetting clears the bucket heads and nothing is ever allocated.
class Palette {
public:
    static constexpr int32_t maxColours = 256;
    static constexpr uint8_t notHeld = 255;

    explicit Palette(int32_t limit = maxColours) { reset(limit); }

    // Forgets every colour and stores the limit (at most 256).
    void reset(int32_t limit);
    // Forgets every colour, keeping the limit.
    void clear();
    // Adds weight to the colour, inserting it when new. Returns the number of colours held, or 0
    // when the colour was new and the palette was full: the palette is then spent (count 0) and
    // must be cleared before it takes colours again.
    int32_t add(uint32_t colour, int32_t weight);
    // The same, also giving the colour's node: a number that stays the colour's until the next clear,
    // while its entry index moves with the counts. Left as it was when 0 is returned.
    int32_t add(uint32_t colour, int32_t weight, uint8_t &node);
    // The entry index (0 = highest count) of the colour held in node.
    uint8_t entryOfNode(uint8_t node) const { return uint8_t(nodes_[node].entry); }
    // The entry index of the colour (0 = highest count), or notHeld.
    uint8_t lookup(uint32_t colour) const;

    int32_t limit() const { return limit_; }
    int32_t count() const { return count_; }
    uint32_t colour(int32_t index) const { return nodes_[entries_[index].node].colour; }
    int32_t weight(int32_t index) const { return entries_[index].count; }

private:
    static constexpr int16_t none = -1;
    static unsigned bucketOf(uint32_t c) { return (c ^ (c >> 13)) & 255u; }
    void place(int32_t index, int16_t node, int32_t count)
    {
        entries_[index] = {node, count};
        nodes_[node].entry = int16_t(index);
    }

    struct Entry {
        int16_t node;
        int32_t count;
    };
    struct Node {
        int16_t next;
        int16_t entry;
        uint32_t colour;
    };

    int32_t limit_ = maxColours;
    int32_t count_ = 0;
    int32_t used_ = 0;
    Entry entries_[maxColours];
    int16_t buckets_[256];
    Node nodes_[maxColours];
};

} // namespace Vymora
