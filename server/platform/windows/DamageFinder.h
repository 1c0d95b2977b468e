#pragma once
#include "server/base/DamageRegion.h"
#include "server/base/DiffScratch.h"
#include "server/base/Image.h"
#include "server/base/Rect.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vymora {

// Finds what changed in the captured picture from one cycle to the next. It keeps the picture the
// clients hold (previous), brought in step with each picture handed out by the damage gathered since,
// and compares the next one with it wherever the backend's own rectangles cannot stand for the change.
// Runs on the capture's threads, one at a time, as the capture that owns it does.
class DamageFinder {
public:
    // What is known of the picture to compare before comparing it.
    struct Hints {
        // It is not the picture of the last cycle.
        bool newFrame = false;
        // previous holds the picture last handed out (or last found unchanged).
        bool synced = false;
        // No cursor is drawn into it that moves without the backend's rectangles saying so.
        bool cursorFree = true;
        // The backend's rectangles (rects, set whenever this is) cover every change, and noNewPixels
        // may be believed.
        bool trusted = false;
        bool noNewPixels = false;
        const std::vector<Rect> *rects = nullptr;
        // The picture's rectangle: the backend's rectangles are clipped to it.
        Rect bound;
    };

    // The fewest rectangles a region gathers before it is compacted.
    static constexpr uint64_t CompactFloor = 200;

    DamageFinder();

    // Starts a cycle before frame is brought up to date: previous takes what the last hand-out of
    // frame carried. True when previous now holds the picture last handed out (or last found unchanged).
    bool syncToHandOut(const Image &frame);
    // previous exists and has frame's size.
    bool matches(const Image &frame) const;
    // previous exists: a picture was compared or taken whole since the last forget.
    bool holdsPicture() const;
    // previous becomes a copy of frame, with nothing pending: the whole picture is damage.
    void restart(const Image &frame);
    // Adds to region what changed in frame since previous.
    void find(const Image &frame, const Hints &hints, DamageRegion &region);
    // region is this cycle's damage, which the hand-outs carry; an empty one leaves previous as it stands.
    void record(const DamageRegion &region);
    // frame was handed out: the next cycle brings previous in step with it.
    void handedOut();
    // The next cycle copies the whole picture into previous: one was handed out past the damage.
    void syncWhole();
    // previous is dropped; the next cycle takes the picture whole.
    void forget();
    // As at construction.
    void reset();

    // Adds rect to region, compacting the region as it grows.
    static void addCompacted(DamageRegion &region, const Rect &rect);
    // Adds each of rects clipped to bound, where anything of it remains.
    template <typename Rects>
    static void addClipped(DamageRegion &region, const Rects &rects, const Rect &bound)
    {
        for (const Rect &r : rects)
            addClipped(region, r, bound);
    }
    static void addClipped(DamageRegion &region, const Rect &rect, const Rect &bound);

private:
    void syncPrevious(Image &prev, const Image &current, const DamageRegion &damage, bool whole);
    void clearPending();

    std::unique_ptr<Image> previous;
    DiffScratch differ;
    // Damage gathered since previous was last brought in step.
    DamageRegion pending;
    bool fullSync = true;
    bool handedOutSince = false;
    // The last cycle found nothing, so previous holds its picture although nothing was handed out.
    bool quietBefore = false;
};

} // namespace Vymora
