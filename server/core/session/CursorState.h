#pragma once
#include "server/base/Image.h"
#include "server/base/PixelFormat.h"

#include <cstdint>
#include <vector>

namespace Vymora {

class ColorCache;
class IBuffer;

// The pointer shape a client draws itself, prepared once per shape change and written into the next
// update as a cursor pseudo-rectangle: CursorWithAlpha (-314), 32-bit premultiplied, or RichCursor
// (-239) in the client's pixel format with a 1-bit mask. Used on the session thread only.
//
// Captured shapes are 32-bit images, bytes B, G, R, A with premultiplied alpha (the capture draws
// them over transparent black), sent to alpha clients as they are; their masks have ceil(width / 8)
// bytes per row, most significant bit first, 1 = shown.
class CursorState {
public:
    CursorState();

    // Prepares a shape for the client; true when a new one is ready. A key of 0 makes the shape's own
    // hash the change key. The client draws no shape when neither encoding is allowed.
    bool build(const Image &image, const std::vector<uint8_t> &mask, int32_t hotX, int32_t hotY,
               const PixelFormat &client, bool alphaAllowed, bool richAllowed, ColorCache &color,
               uint64_t key);
    // Rescales the ready shape by the capture's resize factor while cursor scaling is on. Rich shapes
    // are resampled as 32-bit pixels and translated to the client's format afterwards.
    void scale(double factor, ColorCache &color);
    // A client that changes its pixel format reads the next update in the new one: a rich shape still
    // waiting to be written is made again in it, at its current size.
    void followClientFormat(const PixelFormat &client, ColorCache &color);
    // Writes the ready shape as one pseudo-rectangle and clears ready; nothing without one.
    void write(IBuffer &out);
    // write in two halves, for a caller that writes from a shape it may not change: the bytes alone,
    // then, once they went out, the shape is no longer ready.
    void writeShape(IBuffer &out) const;
    void markWritten() { ready = false; }
    // Forgets the ready shape, the cached conversion and the change keys.
    void reset();
    // Makes the next build pass the change test, so an unchanged shape is sent again.
    void forceRebuild();

    bool isReady() const { return ready; }
    bool isAlpha() const { return alpha; }
    int32_t shapeWidth() const { return width; }
    int32_t shapeHeight() const { return height; }
    int32_t shapeHotX() const { return hotX; }
    int32_t shapeHotY() const { return hotY; }
    const std::vector<uint8_t> &bodyPixels() const { return pixels; }
    const std::vector<uint8_t> &bodyMask() const { return mask; }

    // 64-bit FNV-1a over every byte of the image and of the mask.
    static uint64_t shapeKey(const Image &image, const std::vector<uint8_t> &mask);

private:
    void buildAlpha(const Image &image, int32_t hx, int32_t hy);
    void buildRich(const Image &image, const std::vector<uint8_t> &shapeMask, const PixelFormat &client,
                   ColorCache &color, uint64_t key);
    // The 32-bit shape resampled to size x size when that differs from its own.
    static const Image &resampled(const Image &shape, int32_t toWidth, int32_t toHeight, Image &scratch);
    // The client-format body of a 32-bit shape, with night mode applied.
    void richBody(const Image &shape, const PixelFormat &client, ColorCache &color, Image &out);

    Image translated;
    std::vector<uint8_t> cachedMask;
    int32_t cachedWidth = 0;
    int32_t cachedHeight = 0;
    bool cacheValid = false;
    // The rich shape in 32 bits, filtered but not dimmed, and its mask: what scaling starts from.
    Image shape32;
    std::vector<uint8_t> shapeMask;
    PixelFormat bodyFormat;
    int32_t lastWidth = -1;
    int32_t lastHeight = -1;
    int32_t lastHotX = -1;
    int32_t lastHotY = -1;
    bool built = false;
    bool ready = false;
    bool alpha = false;
    int32_t hotX = 0;
    int32_t hotY = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> mask;
    uint64_t lastKey = 0;
};

// Bilinear resampling of 4-byte pixels, sampling from each output pixel's top-left corner; nothing
// when any size is not positive.
void scaleRgbaBilinear(const uint8_t *src, int32_t srcW, int32_t srcH, uint8_t *dst, int32_t dstW, int32_t dstH);

// Nearest-neighbour resampling of a 1-bit mask with rows of ceil(width / 8) bytes.
std::vector<uint8_t> scaleMask(const std::vector<uint8_t> &mask, int32_t srcW, int32_t srcH, int32_t dstW,
                               int32_t dstH);

} // namespace Vymora
