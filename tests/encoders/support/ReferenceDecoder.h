#pragma once
#include "server/base/PixelFormat.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vymora::Test {

// A client-side picture of pixel values (in the format's own value space, byte order undone).
struct Canvas {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> values;
    uint32_t &at(int32_t x, int32_t y) { return values[size_t(y) * size_t(width) + size_t(x)]; }
};

// Each decoder draws one rectangle's payload at (x, y) of the canvas and returns the bytes it
// used, or 0 when the payload is malformed or runs short.
size_t decodeRaw(const uint8_t *data, size_t size, const PixelFormat &format, int32_t x, int32_t y,
                 int32_t w, int32_t h, Canvas &canvas);
size_t decodeCorre(const uint8_t *data, size_t size, const PixelFormat &format, bool littleEndian,
                   int32_t x, int32_t y, int32_t w, int32_t h, Canvas &canvas);

} // namespace Vymora::Test
