#pragma once
#include "server/base/Image.h"
#include "server/kernels/Scaling.h"
#include "server/platform/windows/CaptureFit.h"

#include <cstdint>
#include <vector>

namespace Vymora {

// Carries out the capture fit on the processor. It keeps the area weights of the last sizes, which
// stay the same from frame to frame while the resize target does.
class CpuScaler {
public:
    // pixels: srcWidth x srcHeight BGRA, rows tightly packed. out already has the target size and
    // owns its pixels; false when it does not.
    bool scaleOnCpu(const uint8_t *pixels, int32_t srcWidth, int32_t srcHeight, Image &out);

private:
    void doubleEach(const uint8_t *pixels, int32_t srcWidth, int32_t srcHeight, uint8_t *dst);
    void letterbox(const uint8_t *pixels, int32_t srcWidth, int32_t srcHeight, const FitPlan &plan, Image &out);
    void clearBands(Image &out, int32_t x, int32_t y, int32_t width, int32_t height);
    void refreshCoverage(int32_t srcWidth, int32_t srcHeight, int32_t width, int32_t height);

    std::vector<PixelKernels::CoverageSpan> xSpans;
    std::vector<PixelKernels::CoverageSpan> ySpans;
    int32_t coveredSrcWidth = 0;
    int32_t coveredSrcHeight = 0;
    int32_t coveredWidth = 0;
    int32_t coveredHeight = 0;
};

} // namespace Vymora
