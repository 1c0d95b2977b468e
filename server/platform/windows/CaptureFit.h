#pragma once
#include "server/kernels/Scaling.h"

#include <cstdint>

namespace Vymora {

// How a picture of one size is placed into another: which part of the source is used and where it
// lands in the target. Everything outside the content rectangle is left black and transparent.
struct FitPlan {
    int32_t dstWidth = 0;
    int32_t dstHeight = 0;
    int32_t srcOriginX = 0;
    int32_t srcOriginY = 0;
    int32_t srcSpanWidth = 0;
    int32_t srcSpanHeight = 0;
    int32_t contentX = 0;
    int32_t contentY = 0;
    int32_t contentWidth = 0;
    int32_t contentHeight = 0;
    bool grayscale = false;
    bool bilinear = false;
};

// The one rule for fitting a captured picture to the resize target, shared by the processor and the
// graphics-card scalers so that both give the same bytes.
class CaptureFit {
public:
    // Keep, double, crop (at most 32 pixels too large on both axes) or letterbox.
    static FitPlan fit(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight);
    // Area weights for shrinking srcLength pixels to dstLength; table holds dstLength entries.
    static void coverage(int32_t srcLength, int32_t dstLength, PixelKernels::CoverageSpan *table);

private:
    static FitPlan letterbox(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight);
    static PixelKernels::CoverageSpan span(int64_t index, int64_t srcLength, int64_t dstLength);
};

} // namespace Vymora
