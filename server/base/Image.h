#pragma once
#include "server/base/PixelFormat.h"
#include "server/base/Rect.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vymora {

// A pixel buffer: rows follow each other without gaps, width x bytes per pixel apart. The pixels are
// either owned or, when `external` is set, a borrowed buffer that somebody else keeps alive.
class Image {
public:
    int32_t width = 0;
    int32_t height = 0;
    PixelFormat format;
    std::vector<uint8_t> pixels;
    const uint8_t *external = nullptr;

    bool isNull() const;
    bool hasPixelData() const { return external != nullptr || !pixels.empty(); }
    const uint8_t *data() const { return external ? external : pixels.data(); }
    // Writable pixels: only owned pixels are ever written; null for a borrowed buffer.
    uint8_t *mutableData() { return external ? nullptr : pixels.data(); }
    size_t rowBytes() const { return size_t(width > 0 ? width : 0) * size_t(format.bytesPerPixel()); }
    size_t byteCount() const { return rowBytes() * size_t(height > 0 ? height : 0); }
    const uint8_t *row(int32_t y) const { return data() + size_t(y) * rowBytes(); }

    void wrap(const uint8_t *buffer, int32_t w, int32_t h, const PixelFormat &f);
    void allocate(int32_t w, int32_t h, const PixelFormat &f);
    void copyRect(const Image &source, int32_t srcX, int32_t srcY, const Rect &rect);
    void copyFrom(const Image *source);
};

} // namespace Vymora
