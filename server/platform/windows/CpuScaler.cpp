/*
 * Scales a BGRA picture into an image that already has the target size. scaleOnCpu handles exact
 * doubling itself and asks CaptureFit for a plan otherwise, then either copies rows or
 * letterboxes, with zeroed bands around the scaled content. The area weights are members reused
 * between calls and rebuilt when a size changes, so two threads must not use one scaler at the
 * same time.
 */
#include "server/platform/windows/CpuScaler.h"

#include <cstring>

namespace Vymora {

namespace {

constexpr uint64_t PixelBytes = 4;

} // namespace

bool CpuScaler::scaleOnCpu(const uint8_t *pixels, int32_t srcWidth, int32_t srcHeight, Image &out)
{
    uint8_t *dst = out.mutableData();
    // Sizes below 1 have to stop here, because the fit divides by them.
    if (!pixels || !dst || srcWidth < 1 || srcHeight < 1 || out.width < 1 || out.height < 1)
        return false;
    // Must come before the plan is tested: a doubling plan spans the source size, which the check
    // below would take for a letterbox.
    if (out.width == 2 * srcWidth && out.height == 2 * srcHeight) {
        doubleEach(pixels, srcWidth, srcHeight, dst);
        return true;
    }
    const FitPlan plan = CaptureFit::fit(srcWidth, srcHeight, out.width, out.height);
    // A span equal to the target means a plain copy, as for 1920 x 1088 into 1920 x 1080. 2560 x
    // 1440 into that target keeps its full span and is scaled.
    if (plan.srcSpanWidth != out.width || plan.srcSpanHeight != out.height) {
        letterbox(pixels, srcWidth, srcHeight, plan, out);
        return true;
    }
    const uint64_t srcRow = uint64_t(srcWidth) * PixelBytes;
    const uint64_t dstRow = uint64_t(out.width) * PixelBytes;
    // Same size or a small centred crop: whole rows from the origin.
    const uint8_t *from = pixels + uint64_t(plan.srcOriginY) * srcRow + uint64_t(plan.srcOriginX) * PixelBytes;
    for (int32_t y = 0; y < out.height; ++y)
        std::memcpy(dst + uint64_t(y) * dstRow, from + uint64_t(y) * srcRow, dstRow);
    return true;
}

// Widens each source row into an even target row, a b becoming a a b b, then copies that finished
// row into the odd one below, so each pixel fills a 2 x 2 block.
void CpuScaler::doubleEach(const uint8_t *pixels, int32_t srcWidth, int32_t srcHeight, uint8_t *dst)
{
    const uint64_t dstRow = uint64_t(srcWidth) * 2 * PixelBytes;
    for (int32_t y = 0; y < srcHeight; ++y) {
        const uint8_t *src = pixels + uint64_t(y) * srcWidth * PixelBytes;
        uint8_t *row = dst + uint64_t(y) * 2 * dstRow;
        for (int32_t x = 0; x < srcWidth; ++x) {
            std::memcpy(row + uint64_t(x) * 2 * PixelBytes, src + uint64_t(x) * PixelBytes, PixelBytes);
            std::memcpy(row + (uint64_t(x) * 2 + 1) * PixelBytes, src + uint64_t(x) * PixelBytes, PixelBytes);
        }
        std::memcpy(row + dstRow, row, dstRow);
    }
}

void CpuScaler::letterbox(const uint8_t *pixels, int32_t srcWidth, int32_t srcHeight, const FitPlan &plan,
                          Image &out)
{
    // Nothing before this clears out, so without it the bands would keep whatever bytes the image
    // held.
    clearBands(out, plan.contentX, plan.contentY, plan.contentWidth, plan.contentHeight);
    const uint64_t srcRow = uint64_t(srcWidth) * PixelBytes;
    const uint64_t dstRow = uint64_t(out.width) * PixelBytes;
    // The kernels get the full target row as their stride, so they step over the side bands from
    // one content row to the next.
    uint8_t *content = out.mutableData() + uint64_t(plan.contentY) * dstRow + uint64_t(plan.contentX) * PixelBytes;
    // Enlarging uses no area weights, so it returns before refreshCoverage and leaves the kept
    // tables alone.
    if (plan.bilinear) {
        PixelKernels::scaleBilinear(pixels, srcWidth, srcHeight, srcRow, content, plan.contentWidth, plan.contentHeight,
                                 dstRow);
        return;
    }
    refreshCoverage(srcWidth, srcHeight, plan.contentWidth, plan.contentHeight);
    PixelKernels::downscaleAreaBGRA(pixels, srcRow, content, dstRow, xSpans.data(), plan.contentWidth, ySpans.data(),
                                 plan.contentHeight);
}

// Zeroes everything of out around the content rectangle, alpha included.
void CpuScaler::clearBands(Image &out, int32_t x, int32_t y, int32_t width, int32_t height)
{
    uint8_t *dst = out.mutableData();
    const uint64_t dstRow = uint64_t(out.width) * PixelBytes;
    std::memset(dst, 0, uint64_t(y) * dstRow);
    const int32_t below = y + height;
    // With 1280 x 720 content at row 40 of a 1280 x 800 image, rows 0 to 39 and 760 to 799 are
    // zeroed, and the side clears below have length 0.
    std::memset(dst + uint64_t(below) * dstRow, 0, uint64_t(out.height - below) * dstRow);
    const uint64_t right = uint64_t(x + width) * PixelBytes;
    for (int32_t row = y; row < below; ++row) {
        uint8_t *line = dst + uint64_t(row) * dstRow;
        std::memset(line, 0, uint64_t(x) * PixelBytes);
        std::memset(line + right, 0, dstRow - right);
    }
}

void CpuScaler::refreshCoverage(int32_t srcWidth, int32_t srcHeight, int32_t width, int32_t height)
{
    // The four sizes together are the key for both tables; a change in one of them rebuilds both.
    if (srcWidth == coveredSrcWidth && srcHeight == coveredSrcHeight && width == coveredWidth &&
        height == coveredHeight)
        return;
    // coverage writes one entry per target pixel through a raw pointer, so the tables need their
    // new length first.
    xSpans.resize(size_t(width));
    ySpans.resize(size_t(height));
    CaptureFit::coverage(srcWidth, width, xSpans.data());
    CaptureFit::coverage(srcHeight, height, ySpans.data());
    coveredSrcWidth = srcWidth;
    coveredSrcHeight = srcHeight;
    coveredWidth = width;
    coveredHeight = height;
}

} // namespace Vymora
