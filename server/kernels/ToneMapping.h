#pragma once
#include <cstdint>

// The tone-mapping kernel of the frame capture: brings high-dynamic-range surfaces down to 8 bits.
namespace Vymora {
namespace PixelKernels {

// Half-float RGBA pixels (4 halves each, alpha ignored) to BGRA bytes through a filmic curve and
// the sRGB table. Negative, infinite and NaN channels count as 0, in the luma as well.
void toneMapHalfToBgra(const uint16_t *src, uint8_t *dst, uint64_t count);

// The 4096-entry sRGB encoding table of toneMapHalfToBgra, built once.
const uint8_t *srgbTable();

// The same kernel without vector steps, one pixel at a time: it gives the same bytes and is the
// yardstick of the vector path in tests and benchmarks.
namespace scalar {
void toneMapHalfToBgra(const uint16_t *src, uint8_t *dst, uint64_t count);
} // namespace scalar

} // namespace PixelKernels
} // namespace Vymora
