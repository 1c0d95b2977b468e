#pragma once
#include "server/base/Simd128.h"

#include <cstdint>
#include <cstring>

// What the capture kernels share: which of their two paths runs, and the pixel access of their scalar
// loops.
namespace Vymora {
namespace PixelKernels {
namespace kernel {

// Every kernel runs its vector steps first and finishes with the scalar loop; the scalar path
// skips the vector steps. Both give the same bytes.
enum class Path { Scalar, Vector };
// The path of the public kernels: the vector one wherever the build has vectors.
constexpr Path fastest = Simd::vectorKernels ? Path::Vector : Path::Scalar;

constexpr uint32_t opaque = 0xFF000000u;

inline uint32_t loadPixel(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void storePixel(uint8_t *p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

} // namespace kernel
} // namespace PixelKernels
} // namespace Vymora
