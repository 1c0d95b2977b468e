#pragma once
#include <cstdint>

// The rotation kernel of the frame capture: turns a 32-bit image upright.
namespace Vymora {
namespace PixelKernels {

// Copies a 32-bit image turned by rotation quarter turns: 1 counter-clockwise, 2 half a turn,
// 3 clockwise, anything else none. Quarter turns give a height x width target.
void rotateCopy32(const uint8_t *src, int32_t width, int32_t height, uint64_t srcStride, int rotation, uint8_t *dst,
                  uint64_t dstStride);

// The same kernel without vector steps, one pixel at a time: it gives the same bytes and is the
// yardstick of the vector path in tests and benchmarks.
namespace scalar {
void rotateCopy32(const uint8_t *src, int32_t width, int32_t height, uint64_t srcStride, int rotation, uint8_t *dst,
                  uint64_t dstStride);
} // namespace scalar

} // namespace PixelKernels
} // namespace Vymora
