#include "server/core/session/CursorState.h"

#include "server/base/IBuffer.h"
#include "server/base/RfbNumbers.h"
#include "server/base/ServerConfig.h"
#include "server/core/session/RfbWire.h"
#include "server/encoders/ColorCache.h"
#include "server/encoders/ColorFilters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vymora {

namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

uint64_t fnv1a(uint64_t hash, const uint8_t *bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        hash ^= bytes[i];
        hash *= kFnvPrime;
    }
    return hash;
}

int32_t maskRowBytes(int32_t width)
{
    return (width + 7) / 8;
}

size_t maskBytes(int32_t width, int32_t height)
{
    return size_t(maskRowBytes(width)) * size_t(height);
}

bool anyFilterOn(const ServerConfig &config)
{
    return config.colorMatrixOn || config.grayMode || config.nightMode;
}

Rect wholeImage(const Image &image)
{
    return Rect{0, 0, image.height, image.width};
}

// The colour matrix and grayscale of the frame path, on a 32-bit shape in place.
void applyShapeFilters(Image &shape)
{
    const ServerConfig &config = serverConfig();
    if (config.colorMatrixOn)
        applyColorMatrix(wholeImage(shape), shape);
    if (!config.grayMode)
        return;
    static thread_local Image gray;
    gray.allocate(shape.width, shape.height, shape.format);
    applyGrayscale(wholeImage(shape), gray, shape, config.grayRed, config.grayGreen, config.grayBlue);
    for (int32_t y = 0; y < shape.height; ++y)
        std::memcpy(shape.mutableData() + size_t(y) * shape.rowBytes(), gray.row(y), shape.rowBytes());
}

void applyShapeNightMode(Image &shape)
{
    if (serverConfig().nightMode)
        applyNightMode(wholeImage(shape), shape);
}

// A premultiplied colour never exceeds its alpha; a colour matrix with an offset could push it above.
uint8_t withinAlpha(uint8_t c, uint8_t a)
{
    return std::min(c, a);
}

// Rounds half away from zero, at least 1.
int32_t scaledSide(int32_t side, double factor)
{
    return std::max<int32_t>(1, int32_t(std::lround(side * factor)));
}

} // namespace

CursorState::CursorState()
{
    translated.format = nativePixelFormat();
}

uint64_t CursorState::shapeKey(const Image &image, const std::vector<uint8_t> &mask)
{
    uint64_t hash = kFnvOffset;
    if (image.hasPixelData())
        hash = fnv1a(hash, image.data(), image.byteCount());
    return fnv1a(hash, mask.data(), mask.size());
}

bool CursorState::build(const Image &image, const std::vector<uint8_t> &shapeMaskIn, int32_t hx, int32_t hy,
                        const PixelFormat &client, bool alphaAllowed, bool richAllowed, ColorCache &color,
                        uint64_t key)
{
    const int32_t w = image.width;
    const int32_t h = image.height;
    if (w <= 0 || h <= 0 || image.format.bytesPerPixel() != 4 || !image.hasPixelData())
        return false;
    if (key == 0)
        key = shapeKey(image, shapeMaskIn);
    if (built && w == lastWidth && h == lastHeight && hx == lastHotX && hy == lastHotY && key == lastKey)
        return false;

    if (alphaAllowed && !serverConfig().richCursorOnly) {
        buildAlpha(image, hx, hy);
    } else if (richAllowed) {
        // A mask too short for the image hides the whole shape.
        std::vector<uint8_t> fixedMask = shapeMaskIn;
        if (fixedMask.size() < maskBytes(w, h))
            fixedMask.assign(maskBytes(w, h), 0);
        fixedMask.resize(maskBytes(w, h));
        buildRich(image, fixedMask, client, color, key);
        hotX = hx;
        hotY = hy;
    } else {
        return false;
    }
    lastWidth = w;
    lastHeight = h;
    lastHotX = hx;
    lastHotY = hy;
    lastKey = key;
    built = true;
    return true;
}

void CursorState::buildAlpha(const Image &image, int32_t hx, int32_t hy)
{
    static thread_local Image scratch;
    const size_t count = size_t(image.width) * size_t(image.height);
    const uint8_t *src = image.data();
    if (anyFilterOn(serverConfig())) {
        scratch.allocate(image.width, image.height, image.format);
        std::memcpy(scratch.mutableData(), image.data(), image.byteCount());
        applyShapeFilters(scratch);
        applyShapeNightMode(scratch);
        src = scratch.data();
    }
    const bool ownOrder = serverConfig().ownProtocol;
    const uint8_t *alphaSource = image.data();
    pixels.resize(count * 4);
    uint8_t *out = pixels.data();
    for (size_t i = 0; i < count; ++i, src += 4, out += 4) {
        // The filters may have touched the fourth byte: alpha always comes from the capture. The
        // captured colours are premultiplied already: multiplying again darkens every translucent pixel.
        const uint8_t a = alphaSource[i * 4 + 3];
        const uint8_t b = withinAlpha(src[0], a), g = withinAlpha(src[1], a), r = withinAlpha(src[2], a);
        out[0] = ownOrder ? b : r;
        out[1] = g;
        out[2] = ownOrder ? r : b;
        out[3] = a;
    }
    mask.clear();
    ready = true;
    alpha = true;
    hotX = hx;
    hotY = hy;
    width = image.width;
    height = image.height;
}

void CursorState::buildRich(const Image &image, const std::vector<uint8_t> &fixedMask, const PixelFormat &client,
                            ColorCache &color, uint64_t key)
{
    const int32_t w = image.width;
    const int32_t h = image.height;
    const bool same = image.format == client;
    // Only the hotspot moved: the conversion already made stands, as long as the client's format did.
    const bool reuse = cacheValid && w == cachedWidth && h == cachedHeight && !same &&
                       !anyFilterOn(serverConfig()) && key == lastKey && translated.format == client;
    if (!reuse) {
        shape32.allocate(w, h, image.format);
        std::memcpy(shape32.mutableData(), image.data(), image.byteCount());
        applyShapeFilters(shape32);
        shapeMask = fixedMask;
    }
    if (same) {
        Image body;
        richBody(shape32, client, color, body);
        pixels.swap(body.pixels);
        mask = shapeMask;
    } else {
        if (!reuse) {
            richBody(shape32, client, color, translated);
            cachedMask = shapeMask;
            cachedWidth = w;
            cachedHeight = h;
            cacheValid = true;
        }
        pixels.assign(translated.data(), translated.data() + translated.byteCount());
        mask = cachedMask;
    }
    bodyFormat = client;
    ready = true;
    alpha = false;
    width = w;
    height = h;
}

void CursorState::richBody(const Image &shape, const PixelFormat &client, ColorCache &color, Image &out)
{
    if (shape.format == client) {
        out.allocate(shape.width, shape.height, shape.format);
        std::memcpy(out.mutableData(), shape.data(), shape.byteCount());
    } else {
        Color &c = color.between(client, shape.format);
        out.allocate(shape.width, shape.height, client);
        c.translate(Rect{0, 0, shape.height, shape.width}, out, shape);
    }
    applyShapeNightMode(out);
}

void CursorState::scale(double factor, ColorCache &color)
{
    if (!ready || !serverConfig().resizeCursor || (factor >= 0.99 && factor <= 1.01))
        return;
    const int32_t newW = scaledSide(width, factor);
    const int32_t newH = scaledSide(height, factor);
    if (newW == width && newH == height)
        return;
    hotX = int32_t(std::lround(hotX * factor));
    hotY = int32_t(std::lround(hotY * factor));
    if (alpha) {
        std::vector<uint8_t> scaled(size_t(newW) * size_t(newH) * 4);
        scaleRgbaBilinear(pixels.data(), width, height, scaled.data(), newW, newH);
        pixels.swap(scaled);
    } else {
        // Scaled as 32-bit pixels, translated afterwards: the body may be 1 to 3 bytes per pixel.
        Image scaled;
        Image body;
        richBody(resampled(shape32, newW, newH, scaled), bodyFormat, color, body);
        pixels.swap(body.pixels);
        mask = scaleMask(shapeMask, width, height, newW, newH);
    }
    width = newW;
    height = newH;
}

void CursorState::followClientFormat(const PixelFormat &client, ColorCache &color)
{
    if (!ready || alpha || bodyFormat == client)
        return;
    Image scaled;
    Image body;
    richBody(resampled(shape32, width, height, scaled), client, color, body);
    pixels.swap(body.pixels);
    bodyFormat = client;
}

const Image &CursorState::resampled(const Image &shape, int32_t toWidth, int32_t toHeight, Image &scratch)
{
    if (shape.width == toWidth && shape.height == toHeight)
        return shape;
    scratch.allocate(toWidth, toHeight, shape.format);
    scaleRgbaBilinear(shape.data(), shape.width, shape.height, scratch.mutableData(), toWidth, toHeight);
    return scratch;
}

void CursorState::write(IBuffer &out)
{
    writeShape(out);
    markWritten();
}

void CursorState::writeShape(IBuffer &out) const
{
    if (!ready)
        return;
    writeRectHeader(out, Rect::fromXywh(hotX, hotY, width, height),
                    alpha ? Encoding::CursorWithAlpha : Encoding::RichCursor);
    if (alpha)
        out.writeU32(0);
    out.writeRaw(pixels.data(), int(pixels.size()));
    if (!alpha)
        out.writeRaw(mask.data(), int(mask.size()));
}

void CursorState::reset()
{
    cachedWidth = 0;
    cachedHeight = 0;
    cacheValid = false;
    lastWidth = lastHeight = -1;
    lastHotX = lastHotY = -1;
    lastKey = 0;
    built = false;
    ready = false;
    pixels.clear();
    mask.clear();
}

void CursorState::forceRebuild()
{
    built = false;
    lastKey = 0;
}

void scaleRgbaBilinear(const uint8_t *src, int32_t srcW, int32_t srcH, uint8_t *dst, int32_t dstW, int32_t dstH)
{
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0)
        return;
    const float stepY = float(srcH) / float(dstH);
    const float stepX = float(srcW) / float(dstW);
    const size_t srcRow = size_t(srcW) * 4;
    for (int32_t i = 0; i < dstH; ++i) {
        const float sy = stepY * float(i);
        const int32_t y0 = std::min(srcH - 1, int32_t(std::floor(sy)));
        const int32_t y1 = std::min(srcH - 1, y0 + 1);
        const float fy = sy - float(y0);
        const uint8_t *row0 = src + size_t(y0) * srcRow;
        const uint8_t *row1 = src + size_t(y1) * srcRow;
        for (int32_t j = 0; j < dstW; ++j) {
            const float sx = stepX * float(j);
            const int32_t x0 = std::min(srcW - 1, int32_t(std::floor(sx)));
            const int32_t x1 = std::min(srcW - 1, x0 + 1);
            const float fx = sx - float(x0);
            uint8_t *out = dst + (size_t(i) * size_t(dstW) + size_t(j)) * 4;
            for (int c = 0; c < 4; ++c) {
                const float top = float(row0[x0 * 4 + c]) * (1.0f - fx) + float(row0[x1 * 4 + c]) * fx;
                const float bottom = float(row1[x0 * 4 + c]) * (1.0f - fx) + float(row1[x1 * 4 + c]) * fx;
                const float v = bottom * fy + top * (1.0f - fy);
                out[c] = uint8_t(std::clamp(v, 0.0f, 255.0f));
            }
        }
    }
}

std::vector<uint8_t> scaleMask(const std::vector<uint8_t> &mask, int32_t srcW, int32_t srcH, int32_t dstW,
                               int32_t dstH)
{
    const int32_t srcRow = maskRowBytes(srcW);
    const int32_t dstRow = maskRowBytes(dstW);
    std::vector<uint8_t> out(maskBytes(dstW, dstH), 0);
    if (mask.size() < maskBytes(srcW, srcH))
        return out;
    for (int32_t i = 0; i < dstH; ++i) {
        const int32_t sy = std::min(srcH - 1, int32_t(std::floor(double(srcH) / dstH * i)));
        for (int32_t j = 0; j < dstW; ++j) {
            const int32_t sx = std::min(srcW - 1, int32_t(std::floor(double(srcW) / dstW * j)));
            if (mask[size_t(sy) * srcRow + sx / 8] & (0x80 >> (sx % 8)))
                out[size_t(i) * dstRow + j / 8] |= uint8_t(0x80 >> (j % 8));
        }
    }
    return out;
}

} // namespace Vymora
