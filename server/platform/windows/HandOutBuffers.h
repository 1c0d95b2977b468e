#pragma once
#include "server/base/Image.h"
#include "server/base/Rect.h"

#include <cstdint>
#include <vector>

namespace Vymora {

// The buffers a capture source hands its frames out into, and which hand-out each still holds, so
// that a buffer handed in again receives only the blocks that changed since: a picture that changed
// in a corner costs a copy of the corner, not of the screen. Whoever hands a buffer in again must have
// left its pixels as they were handed out (the capture hub's pooled frames are only read); a buffer
// written after its hand-out is to be forgotten.
class HandOutBuffers {
public:
    // The next hand-out differs from the last one at most in these rectangles of the frame.
    void markChanged(const std::vector<Rect> &rects);
    // The next hand-out is copied whole into every buffer, whatever it held.
    void markAll();
    // Makes img a copy of frame: only the blocks changed since the hand-out img holds, or all of it
    // when img is new, of another shape, or holds a hand-out older than the last whole one.
    void copy(const Image &frame, Image &img);
    // img holds nothing known any more: its next hand-out is copied whole.
    void forget(const Image &img);

    // Pixel bytes the last copy wrote.
    uint64_t lastCopiedBytes() const { return copiedBytes; }

private:
    struct Held {
        const uint8_t *pixels;
        uint64_t handOut;
    };

    void fitGrid(const Image &frame);
    void markBlocks(const Rect &rect);
    uint64_t heldBy(const Image &img, const Image &frame) const;
    void remember(const uint8_t *pixels);
    void copyBlocks(const Image &frame, Image &img, uint64_t since);

    // Per block of the frame, row by row, the hand-out in which it last changed.
    std::vector<uint64_t> changedAt;
    int32_t columns = 0;
    int32_t rows = 0;
    int32_t gridWidth = 0;
    int32_t gridHeight = 0;
    PixelFormat gridFormat;
    std::vector<Rect> pendingRects;
    bool pendingAll = true;
    uint64_t handOuts = 0;
    // Buffers holding a hand-out before this one get a whole copy.
    uint64_t wholeFrom = 0;
    std::vector<Held> held;
    uint64_t copiedBytes = 0;
};

} // namespace Vymora
