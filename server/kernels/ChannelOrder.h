#pragma once
#include <cstdint>

// The channel-order kernel: 32-bit pixels between the red-first and the blue-first byte order, for the
// capture's RGBA surfaces and for clients that ask for RGBX.
namespace Vymora {
namespace PixelKernels {

// Target pixel i = source bytes 2, 1, 0, 3 of pixel i. Source and target must not overlap.
void swapRedBlue32(const uint8_t *source, uint8_t *target, uint64_t count);

// The same kernel without vector steps, one pixel at a time: it gives the same bytes and is the
// yardstick of the vector path in tests and benchmarks.
namespace scalar {
void swapRedBlue32(const uint8_t *source, uint8_t *target, uint64_t count);
} // namespace scalar

} // namespace PixelKernels
} // namespace Vymora
