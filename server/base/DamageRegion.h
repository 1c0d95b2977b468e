#pragma once
#include "server/base/Rect.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vymora {

// The changed parts of a screen as a list of rects (any order, may overlap). Neighbouring rects are merged
// when little area is wasted, so the list stays short while damage accumulates.
class DamageRegion {
public:
    std::vector<Rect> rects;
    // Largest acceptable waste of a merge, in percent of the two rects' area.
    int32_t mergePercent = 35;
    // Rect count at which add() compacts the region.
    uint64_t compactAt = 200;

    // Appends a non-empty rect; compacts once the count reaches compactAt.
    void add(const Rect &r);
    // One sort-and-merge pass, sorted by top then left when byTop, else by left then top.
    void mergePass(bool byTop);
    // Intersects every rect with the bound and drops the empty results.
    void clip(const Rect &bound);
    // Leaves at most 100 rects: the 99 largest and one bounding rect of the rest.
    void limit();
    void reset();
    // Keeps the n largest rects, largest first, and moves the others into out; false when none moved.
    bool keepLargest(size_t n, std::vector<Rect> &out);
    // Rewrites the rects so that none overlap; earlier rects keep their full extent.
    void makeDisjoint();

    bool isEmpty() const { return rects.empty(); }

private:
    // Marks the n largest rects in selected and returns their indices, largest first.
    std::vector<size_t> selectLargest(size_t n, std::vector<uint8_t> &selected) const;

    // Scratch of the merge pass, kept so that a pass allocates only when the region has grown.
    std::vector<uint8_t> keepFlags_;
};

} // namespace Vymora
