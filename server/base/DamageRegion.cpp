/*
 * Collects changed screen rects and keeps their number down by merging and capping. add() appends
 * and now and then compacts with two sort-and-merge passes, one along each axis. limit() runs the
 * same passes and then folds the smaller rects into one hull, while keepLargest() uses the same
 * selection by area but hands the remainder to the caller. Merging sorts the list in place, so
 * indices into rects do not survive it.
 */
#include "server/base/DamageRegion.h"

#include "server/base/RectOps.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>

namespace Vymora {

namespace {

constexpr size_t kInitialCompactAt = 200;
constexpr size_t kLimitRects = 100;
constexpr size_t kReleaseCapacity = 300;
constexpr int64_t kNear = 4;

// Within kNear pixels of each other on both axes (touching and overlapping included).
bool near(const Rect &a, const Rect &b)
{
    return a.left <= int64_t(b.right) + kNear && b.left <= int64_t(a.right) + kNear
        && a.top <= int64_t(b.bottom) + kNear && b.top <= int64_t(a.bottom) + kNear;
}

} // namespace

void DamageRegion::add(const Rect &r)
{
    if (r.isEmpty())
        return;
    rects.push_back(r);
    if (rects.size() < compactAt)
        return;
    mergePass(true);
    mergePass(false);
    // The threshold follows what the merge left, so rects that will not merge do not cause a sort
    // on every add: 150 left gives 300, 50 left gives 200.
    compactAt = std::max<uint64_t>(kInitialCompactAt, 2 * uint64_t(rects.size()));
}

void DamageRegion::mergePass(bool byTop)
{
    const size_t n = rects.size();
    if (n < 2)
        return;
    if (byTop)
        std::sort(rects.begin(), rects.end(), [](const Rect &a, const Rect &b) {
            return a.top != b.top ? a.top < b.top : a.left < b.left;
        });
    else
        std::sort(rects.begin(), rects.end(), [](const Rect &a, const Rect &b) {
            return a.left != b.left ? a.left < b.left : a.top < b.top;
        });

    if (keepFlags_.capacity() < n)
        keepFlags_.reserve(std::max(n, keepFlags_.capacity() + keepFlags_.capacity() / 2));
    keepFlags_.assign(n, 1);

    for (size_t i = 0; i < n; ++i) {
        if (!keepFlags_[i])
            continue;
        Rect &a = rects[i];
        for (size_t j = i + 1; j < n; ++j) {
            if (!keepFlags_[j])
                continue;
            const Rect &b = rects[j];
            // In this sort order every later rect starts at least as far away, so none of them can
            // be near either. The test uses the rect as grown so far, since a merge can bring
            // later ones within reach.
            if (byTop ? b.top > int64_t(a.bottom) + kNear : b.left > int64_t(a.right) + kNear)
                break;
            if (!near(a, b))
                continue;
            const Rect u = a.united(b);
            const int64_t sum = a.area() + b.area();
            const int64_t waste = u.area() - sum;
            // Two 10 x 10 rects side by side with a gap of 4 span 240 against a sum of 200, and
            // 100 * 40 < 35 * 200, so they merge at the default percentage. Touching only at a
            // corner they would span 400 and stay apart. Overlap can make the waste negative.
            if (100 * waste < int64_t(mergePercent) * sum) {
                a = u;
                keepFlags_[j] = 0;
            }
        }
    }

    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        if (keepFlags_[i])
            rects[kept++] = rects[i];
    }
    rects.resize(kept);
}

void DamageRegion::clip(const Rect &bound)
{
    size_t kept = 0;
    // kept never runs ahead of the rect being read, so the list can be rewritten in place.
    for (const Rect &r : rects) {
        const Rect c = r.intersected(bound);
        if (!c.isEmpty())
            rects[kept++] = c;
    }
    rects.resize(kept);
}

std::vector<size_t> DamageRegion::selectLargest(size_t n, std::vector<uint8_t> &selected) const
{
    // A min-heap of the selection: a later rect replaces the smallest selected one only when strictly
    // larger, so on equal areas an earlier rect is never displaced.
    using Entry = std::pair<int64_t, size_t>;
    auto later = [](const Entry &a, const Entry &b) {
        // On equal areas the higher index counts as the smaller, so it is the first to go.
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    };
    std::priority_queue<Entry, std::vector<Entry>, decltype(later)> heap(later);
    for (size_t i = 0; i < rects.size(); ++i) {
        const int64_t area = rects[i].area();
        if (heap.size() < n) {
            heap.push({area, i});
        } else if (area > heap.top().first) {
            heap.pop();
            heap.push({area, i});
        }
    }
    std::vector<size_t> order;
    order.reserve(heap.size());
    selected.assign(rects.size(), 0);
    for (; !heap.empty(); heap.pop()) {
        order.push_back(heap.top().second);
        selected[heap.top().second] = 1;
    }
    std::sort(order.begin(), order.end(), [this](size_t a, size_t b) {
        const int64_t areaA = rects[a].area(), areaB = rects[b].area();
        return areaA != areaB ? areaA > areaB : a < b;
    });
    return order;
}

void DamageRegion::limit()
{
    if (rects.size() >= 2) {
        mergePass(true);
        mergePass(false);
    }
    if (rects.size() <= kLimitRects)
        return;

    std::vector<uint8_t> selected;
    // One place is left for the hull, which keeps the total at 100 or less.
    const std::vector<size_t> order = selectLargest(kLimitRects - 1, selected);
    Rect hull;
    bool hullSet = false;
    for (size_t i = 0; i < rects.size(); ++i) {
        if (selected[i] || rects[i].isEmpty())
            continue;
        hull = hullSet ? hull.united(rects[i]) : rects[i];
        hullSet = true;
    }

    std::vector<Rect> kept;
    kept.reserve(kLimitRects);
    for (size_t i : order)
        kept.push_back(rects[i]);
    // Absorb every kept rect that overlaps the hull until a pass absorbs nothing.
    for (bool absorbed = hullSet; absorbed;) {
        absorbed = false;
        size_t out = 0;
        for (const Rect &r : kept) {
            if (r.intersects(hull)) {
                // The grown hull can reach a rect already passed over in this pass, which is why
                // another pass follows.
                hull = hull.united(r);
                absorbed = true;
                continue;
            }
            kept[out++] = r;
        }
        kept.resize(out);
    }
    if (hullSet)
        kept.push_back(hull);
    rects.swap(kept);
}

void DamageRegion::reset()
{
    rects.clear();
    compactAt = kInitialCompactAt;
    // clear() keeps the memory, so swapping with an empty vector gives back what a burst of damage
    // reserved.
    if (rects.capacity() > kReleaseCapacity)
        std::vector<Rect>().swap(rects);
    if (keepFlags_.capacity() > kReleaseCapacity)
        std::vector<uint8_t>().swap(keepFlags_);
}

bool DamageRegion::keepLargest(size_t n, std::vector<Rect> &out)
{
    out.clear();
    // The list keeps its present order here; only a real split sorts it by area.
    if (rects.size() <= n)
        return false;
    std::vector<uint8_t> selected;
    const std::vector<size_t> order = selectLargest(n, selected);
    std::vector<Rect> kept;
    kept.reserve(order.size());
    for (size_t i : order)
        kept.push_back(rects[i]);
    for (size_t i = 0; i < rects.size(); ++i) {
        if (!selected[i])
            out.push_back(rects[i]);
    }
    rects.swap(kept);
    return true;
}

void DamageRegion::makeDisjoint()
{
    std::vector<Rect> output;
    std::vector<Rect> pieces, next;
    for (const Rect &r : rects) {
        if (r.isEmpty())
            continue;
        pieces.assign(1, r);
        // New pieces are added to output only after the loop, so a rect is cut against what
        // earlier rects left there and not against itself. A rect that is wholly covered runs out
        // of pieces, which ends the loop and adds nothing.
        const size_t earlier = output.size();
        for (size_t k = 0; k < earlier && !pieces.empty(); ++k) {
            next.clear();
            for (const Rect &p : pieces)
                cutRect(p, output[k], next);
            pieces.swap(next);
        }
        output.insert(output.end(), pieces.begin(), pieces.end());
    }
    rects.swap(output);
}

} // namespace Vymora
