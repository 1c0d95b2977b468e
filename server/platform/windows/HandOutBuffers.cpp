#include "server/platform/windows/HandOutBuffers.h"

#include <algorithm>
#include <cstring>

namespace Vymora {

namespace {

// Square blocks of this many pixels: a run of them is still one copy per row, and the table stays a
// few thousand entries even at 4K.
constexpr int32_t BlockSide = 32;
// The capture hub keeps a few frames more than its sessions; a buffer beyond these is copied whole.
constexpr size_t MostRemembered = 64;
// Damage collected over many cycles without a hand-out is not worth sorting into blocks.
constexpr size_t MostPendingRects = 1024;

} // namespace

void HandOutBuffers::markChanged(const std::vector<Rect> &rects)
{
    if (pendingAll)
        return;
    if (pendingRects.size() + rects.size() > MostPendingRects) {
        markAll();
        return;
    }
    pendingRects.insert(pendingRects.end(), rects.begin(), rects.end());
}

void HandOutBuffers::markAll()
{
    pendingAll = true;
    pendingRects.clear();
}

void HandOutBuffers::forget(const Image &img)
{
    held.erase(std::remove_if(held.begin(), held.end(), [&](const Held &h) { return h.pixels == img.data(); }),
               held.end());
}

void HandOutBuffers::copy(const Image &frame, Image &img)
{
    copiedBytes = 0;
    if (frame.isNull())
        return;
    ++handOuts;
    fitGrid(frame);
    if (pendingAll)
        wholeFrom = handOuts;
    else
        for (const Rect &r : pendingRects)
            markBlocks(r);
    pendingRects.clear();
    pendingAll = false;
    const uint64_t since = heldBy(img, frame);
    if (since < wholeFrom) {
        forget(img);
        img.copyFrom(&frame);
        copiedBytes = img.byteCount();
    } else {
        copyBlocks(frame, img, since);
    }
    remember(img.data());
}

// A frame of another size or format starts the table afresh, and no buffer holds any of it.
void HandOutBuffers::fitGrid(const Image &frame)
{
    if (frame.width == gridWidth && frame.height == gridHeight && frame.format == gridFormat)
        return;
    gridWidth = frame.width;
    gridHeight = frame.height;
    gridFormat = frame.format;
    columns = (gridWidth + BlockSide - 1) / BlockSide;
    rows = (gridHeight + BlockSide - 1) / BlockSide;
    changedAt.assign(size_t(columns) * size_t(rows), 0);
    pendingAll = true;
}

void HandOutBuffers::markBlocks(const Rect &rect)
{
    const Rect c = rect.intersected({0, 0, gridHeight, gridWidth});
    if (c.isEmpty())
        return;
    for (int32_t by = c.top / BlockSide; by <= (c.bottom - 1) / BlockSide; ++by)
        for (int32_t bx = c.left / BlockSide; bx <= (c.right - 1) / BlockSide; ++bx)
            changedAt[size_t(by) * size_t(columns) + size_t(bx)] = handOuts;
}

// The hand-out img holds; 0 (older than any) when it is not one of ours of frame's shape.
uint64_t HandOutBuffers::heldBy(const Image &img, const Image &frame) const
{
    if (img.isNull() || img.external || img.pixels.empty() || img.width != frame.width ||
        img.height != frame.height || img.format != frame.format)
        return 0;
    for (const Held &h : held)
        if (h.pixels == img.data())
            return h.handOut;
    return 0;
}

void HandOutBuffers::remember(const uint8_t *pixels)
{
    for (Held &h : held) {
        if (h.pixels == pixels) {
            h.handOut = handOuts;
            return;
        }
    }
    held.push_back({pixels, handOuts});
    if (held.size() > MostRemembered)
        held.erase(held.begin());
}

// Each row of blocks is copied as runs of neighbouring blocks changed after since.
void HandOutBuffers::copyBlocks(const Image &frame, Image &img, uint64_t since)
{
    for (int32_t by = 0; by < rows; ++by) {
        const uint64_t *ages = changedAt.data() + size_t(by) * size_t(columns);
        const int32_t top = by * BlockSide;
        const int32_t bottom = std::min(top + BlockSide, gridHeight);
        for (int32_t bx = 0; bx < columns;) {
            if (ages[bx] <= since) {
                ++bx;
                continue;
            }
            const int32_t first = bx;
            while (bx < columns && ages[bx] > since)
                ++bx;
            const Rect run{top, first * BlockSide, bottom, std::min(bx * BlockSide, gridWidth)};
            img.copyRect(frame, run.left, run.top, run);
            copiedBytes += uint64_t(run.area()) * uint64_t(frame.format.bytesPerPixel());
        }
    }
}

} // namespace Vymora
