#include "server/platform/windows/DamageFinder.h"

#include "server/base/RectOps.h"

#include <algorithm>

namespace Vymora {

DamageFinder::DamageFinder()
{
    pending.mergePercent = 35;
    pending.compactAt = CompactFloor;
}

// A cycle that found nothing was not handed out, and needs not be: previous still holds its picture.
bool DamageFinder::syncToHandOut(const Image &frame)
{
    bool synced = quietBefore && previous;
    quietBefore = false;
    if (handedOutSince && previous) {
        syncPrevious(*previous, frame, pending, fullSync);
        clearPending();
        fullSync = false;
        handedOutSince = false;
        synced = true;
    }
    return synced;
}

bool DamageFinder::matches(const Image &frame) const
{
    return previous && previous->width == frame.width && previous->height == frame.height;
}

bool DamageFinder::holdsPicture() const
{
    return previous != nullptr;
}

void DamageFinder::restart(const Image &frame)
{
    previous = std::make_unique<Image>();
    previous->copyFrom(&frame);
    clearPending();
    fullSync = false;
}

// The backend's own rectangles when it vouches for them, else a comparison with previous. A backend
// that says everything may have changed (several presents in one frame, metadata it could not give)
// vouches for nothing: the comparison finds what really changed, which is rarely the whole screen.
void DamageFinder::find(const Image &frame, const Hints &hints, DamageRegion &region)
{
    if (!hints.newFrame && hints.synced && hints.cursorFree)
        return;
    if (hints.trusted && hints.noNewPixels && hints.cursorFree)
        return;
    if (hints.trusted && !hints.noNewPixels) {
        addClipped(region, *hints.rects, hints.bound);
        if (!region.isEmpty())
            return;
    }
    region = diffImages(differ, previous.get(), &frame);
}

// The backend's rectangles are damage like any other: previous and the hand-outs copy them alone.
// Were they to miss a change, previous keeps the old pixels there, and the next comparison finds it.
void DamageFinder::record(const DamageRegion &region)
{
    for (const Rect &r : region.rects)
        addCompacted(pending, r);
    quietBefore = region.isEmpty();
}

void DamageFinder::handedOut()
{
    handedOutSince = true;
}

void DamageFinder::syncWhole()
{
    fullSync = true;
}

void DamageFinder::forget()
{
    previous.reset();
}

void DamageFinder::reset()
{
    previous.reset();
    handedOutSince = false;
    quietBefore = false;
    pending.reset();
    fullSync = true;
}

void DamageFinder::addCompacted(DamageRegion &region, const Rect &rect)
{
    region.rects.push_back(rect);
    if (region.rects.size() < region.compactAt)
        return;
    region.mergePass(true);
    region.compactAt = std::max<uint64_t>(CompactFloor, region.rects.size() * 2);
}

void DamageFinder::addClipped(DamageRegion &region, const Rect &rect, const Rect &bound)
{
    const Rect c = rect.intersected(bound);
    if (!c.isEmpty())
        addCompacted(region, c);
}

void DamageFinder::syncPrevious(Image &prev, const Image &current, const DamageRegion &damage, bool whole)
{
    if (current.isNull())
        return;
    const bool sameShape = !prev.isNull() && prev.width == current.width && prev.height == current.height &&
                           prev.format == current.format && prev.data() != current.data();
    if (whole || !sameShape) {
        prev.copyFrom(&current);
        return;
    }
    const Rect bound{0, 0, current.height, current.width};
    for (const Rect &r : damage.rects) {
        const Rect c = r.intersected(bound);
        if (!c.isEmpty())
            prev.copyRect(current, c.left, c.top, c);
    }
}

void DamageFinder::clearPending()
{
    pending.reset();
    pending.compactAt = CompactFloor;
}

} // namespace Vymora
