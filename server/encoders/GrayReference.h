#pragma once
#include <cstdint>
#include <vector>

namespace Vymora {

// What the gray client holds: one gray byte per screen pixel and, per pixel, whether that byte is
// exactly the client's. Owned and touched by the session thread only.
struct GrayReference {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> plane;
    std::vector<uint8_t> known;

    // Sizes the model to width x height with nothing known.
    void reset(int32_t w, int32_t h);
    // True when the block is not empty, lies inside the model and every pixel of it is known.
    bool isKnown(int32_t x, int32_t y, int32_t w, int32_t h) const;
    // Marks the part of the block inside the model unknown.
    void forget(int32_t x, int32_t y, int32_t w, int32_t h);
    // Copies a fully known block out, rows back to back.
    void copyBlock(int32_t x, int32_t y, int32_t w, int32_t h, std::vector<uint8_t> &out) const;
    // Stores a block of w x h bytes (rows back to back) at (x, y) and marks it known; the part outside
    // the model is skipped.
    void store(int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t *pixels);
    // Moves a block within the plane and the flags; nothing when either block leaves the model.
    void move(int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t w, int32_t h);
};

} // namespace Vymora
