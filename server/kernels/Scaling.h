#pragma once
#include <cstdint>
#include <vector>

// Scaling kernels of the frame capture: bilinear enlargement and area reduction of BGRA images, 4
// bytes per pixel, addressed by a base pointer and a row stride in bytes. The graphics-processor
// scaler reproduces these bytes exactly, so every rounding below is fixed.
namespace Vymora {
namespace PixelKernels {

// One output pixel's coverage on one axis: source indices first .. first + count - 1 with their
// weights in 256ths (the weights in use add up to 256).
struct CoverageSpan {
    int32_t first = 0;
    int32_t count = 0;
    uint32_t weights[16] = {};
};

// Fills a bilinear axis table (output position -> low and high source index, weight of the high one
// in 256ths), sampling output centres against source centres and clamping at both ends.
// The arrays are resized to dst entries; nothing happens unless both sizes are above 0.
void bilinearAxis(int32_t src, int32_t dst, std::vector<int32_t> &low, std::vector<int32_t> &high,
                  std::vector<uint16_t> &weight);

// Resamples one BGRA row through a horizontal axis table (weights 0 to 255); output alpha is 255.
void bilinearRow(const uint8_t *src, uint8_t *dst, int32_t dstWidth, const int32_t *low, const int32_t *high,
                 const uint16_t *weight);

// Bilinear resize: horizontal pass to bytes, then vertical pass over those bytes; alpha 255.
void scaleBilinear(const uint8_t *src, int32_t srcWidth, int32_t srcHeight, uint64_t srcStride, uint8_t *dst,
                   int32_t dstWidth, int32_t dstHeight, uint64_t dstStride);

// Area-weighted resize from per-axis coverage tables; alpha 255.
void downscaleAreaBGRA(const uint8_t *src, uint64_t srcStride, uint8_t *dst, uint64_t dstStride,
                       const CoverageSpan *xSpans, int32_t dstWidth, const CoverageSpan *ySpans, int32_t dstHeight);

// The same kernels without vector steps, one pixel at a time: they give the same bytes and are the
// yardstick of the vector paths in tests and benchmarks.
namespace scalar {
void bilinearRow(const uint8_t *src, uint8_t *dst, int32_t dstWidth, const int32_t *low, const int32_t *high,
                 const uint16_t *weight);
void scaleBilinear(const uint8_t *src, int32_t srcWidth, int32_t srcHeight, uint64_t srcStride, uint8_t *dst,
                   int32_t dstWidth, int32_t dstHeight, uint64_t dstStride);
void downscaleAreaBGRA(const uint8_t *src, uint64_t srcStride, uint8_t *dst, uint64_t dstStride,
                       const CoverageSpan *xSpans, int32_t dstWidth, const CoverageSpan *ySpans, int32_t dstHeight);
} // namespace scalar

} // namespace PixelKernels
} // namespace Vymora
