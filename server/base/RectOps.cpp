/*
 * Subtracts damage regions from each other and finds the areas in which two frames differ. The
 * difference is taken band by band: changed column blocks are flagged, gathered into runs and
 * joined to the runs still open from the band above, and a run becomes a rect when it stops
 * continuing. The scratch carries the open runs from band to band within one call.
 */
#include "server/base/RectOps.h"

#include "server/base/ColorSIMD.h"
#include "server/base/Image.h"

#include <algorithm>

namespace Vymora {

namespace {

constexpr int32_t kBlockPixels = 16;
constexpr int32_t kBandRows = 16;

DamageRegion wholeFrame(const Image &image)
{
    DamageRegion region;
    region.add({0, 0, image.height, image.width});
    return region;
}

// Pixels that can be read in full: borrowed storage is trusted, owned storage must be big enough.
bool hasFullPixels(const Image &image)
{
    if (image.external)
        return true;
    return !image.pixels.empty() && image.pixels.size() >= image.byteCount();
}

// Turns blocks and bands into pixels, cut at the right edge: blocks 2 to 5 (end excluded) from
// band 1 with bottom 48 in an image 70 wide give rows 16 to 48, columns 32 to 70.
void closeRun(const DiffRun &run, int32_t bottom, const Image &image, DamageRegion &region)
{
    region.add({run.startBand * kBandRows, run.first * kBlockPixels, bottom,
                std::min(run.end * kBlockPixels, image.width)});
}

// Flags 0 1 1 0 1 give the runs [1, 3) and [4, 5). They come out from left to right, the order
// joinRuns relies on.
void collectBandRuns(const std::vector<uint8_t> &flags, int32_t band, std::vector<DiffRun> &runs)
{
    runs.clear();
    const int32_t n = int32_t(flags.size());
    for (int32_t i = 0; i < n;) {
        if (!flags[i]) {
            ++i;
            continue;
        }
        int32_t end = i + 1;
        while (end < n && flags[end])
            ++end;
        runs.push_back({i, end, band});
        i = end;
    }
}

// A band run with exactly the span of an open run continues it downward; open runs that no band run
// continues end above this band.
void joinRuns(DiffScratch &s, int32_t band, const Image &image, DamageRegion &region)
{
    // Walks both sorted lists side by side, moving on in whichever has the leftmost run.
    size_t i = 0, j = 0;
    while (i < s.bandRuns.size() || j < s.openRuns.size()) {
        const bool haveBand = i < s.bandRuns.size(), haveOpen = j < s.openRuns.size();
        if (haveBand && haveOpen && s.bandRuns[i].first == s.openRuns[j].first
            && s.bandRuns[i].end == s.openRuns[j].end) {
            // Taking over the start band makes the later rect reach up to where the run began.
            s.bandRuns[i++].startBand = s.openRuns[j++].startBand;
        } else if (haveBand && (!haveOpen || s.bandRuns[i].first < s.openRuns[j].first)) {
            ++i;
        } else {
            // Also reached when both start alike but end differently: open [2, 5) against band [2,
            // 6) closes the open run, and the band run then starts anew.
            closeRun(s.openRuns[j++], std::min(band * kBandRows, image.height), image, region);
        }
    }
    // The old open runs land in bandRuns, which collectBandRuns clears for the next band.
    s.openRuns.swap(s.bandRuns);
}

} // namespace

// The pieces above and below take the full width, left and right only the rows of the
// intersection, so none overlap. A 10x10 piece with a hole from 4 to 6 both ways leaves rows 0 to
// 4, rows 6 to 10, and two 4x2 sides. A hole covering the piece adds nothing.
void cutRect(const Rect &piece, const Rect &hole, std::vector<Rect> &out)
{
    const Rect in = piece.intersected(hole);
    if (in.isEmpty()) {
        out.push_back(piece);
        return;
    }
    if (piece.top < in.top)
        out.push_back({piece.top, piece.left, in.top, piece.right});
    if (in.bottom < piece.bottom)
        out.push_back({in.bottom, piece.left, piece.bottom, piece.right});
    if (piece.left < in.left)
        out.push_back({in.top, piece.left, in.bottom, in.left});
    if (in.right < piece.right)
        out.push_back({in.top, in.right, in.bottom, piece.right});
}

DamageRegion subtractRegion(const DamageRegion &a, const DamageRegion &b)
{
    DamageRegion result;
    std::vector<Rect> pieces, next;
    for (const Rect &r : a.rects) {
        pieces.assign(1, r);
        // Each rect of b cuts what the ones before it left over; once nothing is left the rest of
        // b is skipped.
        for (size_t k = 0; k < b.rects.size() && !pieces.empty(); ++k) {
            next.clear();
            for (const Rect &p : pieces)
                cutRect(p, b.rects[k], next);
            pieces.swap(next);
        }
        for (const Rect &p : pieces)
            result.add(p);
    }
    return result;
}

DamageRegion diffImages(DiffScratch &scratch, const Image *previous, const Image *current)
{
    if (!current)
        return {};
    const Image &cur = *current;
    // Another format is treated like another size: the old bytes cannot be read as the new pixels.
    if (!previous || previous->width != cur.width || previous->height != cur.height
        || previous->format != cur.format)
        return wholeFrame(cur);
    // Comes after the size check, so both images are equally empty here and there is nothing to
    // report.
    if (cur.width <= 0 || cur.height <= 0 || cur.format.bitsPerPixel < 8)
        return {};
    if (!hasFullPixels(*previous) || !hasFullPixels(cur))
        return wholeFrame(cur);

    const Image &prev = *previous;
    const uint64_t bpp = uint64_t(cur.format.bytesPerPixel());
    const uint64_t rowBytes = cur.rowBytes();
    // Rounded up so a partial last block counts: a width of 70 gives 5 blocks, the last covering 6
    // pixels.
    const int32_t blocks = (cur.width + kBlockPixels - 1) / kBlockPixels;
    scratch.columnFlags.resize(size_t(blocks));
    // Runs left from the previous frame must go, or they would be continued into this one.
    scratch.openRuns.clear();
    scratch.bandRuns.clear();

    DamageRegion region;
    for (int32_t top = 0; top < cur.height; top += kBandRows) {
        const int32_t band = top / kBandRows;
        // Flags gather over all rows of one band, so they start at zero for each.
        std::fill(scratch.columnFlags.begin(), scratch.columnFlags.end(), uint8_t(0));
        const int32_t bottom = std::min(top + kBandRows, cur.height);
        for (int32_t y = top; y < bottom; ++y)
            ColorSIMD::markChangedBlocks(cur.row(y), prev.row(y), rowBytes, kBlockPixels * bpp,
                                         scratch.columnFlags.data(), uint64_t(blocks), scratch.tolerance);
        collectBandRuns(scratch.columnFlags, band, scratch.bandRuns);
        joinRuns(scratch, band, cur, region);
    }
    // Runs still open after the last band reach the bottom edge of the image.
    for (const DiffRun &run : scratch.openRuns)
        closeRun(run, cur.height, cur, region);
    return region;
}

} // namespace Vymora
