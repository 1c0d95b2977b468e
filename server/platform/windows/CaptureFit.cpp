/*
 * Works out where a source picture lands in a target and the weights for shrinking it. fit chooses
 * between keeping, doubling, a centred crop and a letterbox, and returns the choice as a plan;
 * coverage then lists, for each target pixel along one axis, the source pixels it averages and
 * their shares. Nothing is kept between calls. Sizes must be at least 1, since they serve as
 * divisors and clamp bounds.
 */
#include "server/platform/windows/CaptureFit.h"

#include <algorithm>

namespace Vymora {

namespace {

// A crop hides at most this many pixels per axis; anything larger is letterboxed instead.
constexpr int32_t MaxCrop = 32;
// Upper bound on the source pixels one target pixel averages; a longer span is cut to it.
constexpr int32_t MaxTaps = 16;
constexpr int64_t One = int64_t(1) << 16;

FitPlan whole(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight)
{
    FitPlan plan;
    plan.dstWidth = dstWidth;
    plan.dstHeight = dstHeight;
    plan.srcSpanWidth = srcWidth;
    plan.srcSpanHeight = srcHeight;
    plan.contentWidth = dstWidth;
    plan.contentHeight = dstHeight;
    return plan;
}

} // namespace

FitPlan CaptureFit::fit(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight)
{
    if (srcWidth == dstWidth && srcHeight == dstHeight)
        return whole(dstWidth, dstHeight, dstWidth, dstHeight);
    if (dstWidth == 2 * srcWidth && dstHeight == 2 * srcHeight)
        return whole(srcWidth, srcHeight, dstWidth, dstHeight);
    if (srcWidth < dstWidth || srcHeight < dstHeight || srcWidth - dstWidth > MaxCrop ||
        srcHeight - dstHeight > MaxCrop)
        return letterbox(srcWidth, srcHeight, dstWidth, dstHeight);
    // The span equals the target size, which is how CpuScaler tells a crop from a letterbox. 1920
    // x 1088 into 1920 x 1080 starts at source row 4.
    FitPlan plan = whole(dstWidth, dstHeight, dstWidth, dstHeight);
    plan.srcOriginX = std::max(0, (srcWidth - dstWidth) / 2);
    plan.srcOriginY = std::max(0, (srcHeight - dstHeight) / 2);
    return plan;
}

FitPlan CaptureFit::letterbox(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight)
{
    FitPlan plan = whole(srcWidth, srcHeight, dstWidth, dstHeight);
    const double scale = std::min(double(dstHeight) / srcHeight, double(dstWidth) / srcWidth);
    // Rounds to the nearest pixel, at least 1 and at most the target. 1920 x 1080 into 1280 x 800
    // has scale 2/3, so the content is 1280 x 720 and starts at row 40.
    plan.contentWidth = std::clamp(int32_t(srcWidth * scale + 0.5), 1, dstWidth);
    plan.contentHeight = std::clamp(int32_t(srcHeight * scale + 0.5), 1, dstHeight);
    plan.contentX = (dstWidth - plan.contentWidth) / 2;
    plan.contentY = (dstHeight - plan.contentHeight) / 2;
    plan.bilinear = plan.contentWidth > srcWidth || plan.contentHeight > srcHeight;
    return plan;
}

void CaptureFit::coverage(int32_t srcLength, int32_t dstLength, PixelKernels::CoverageSpan *table)
{
    for (int32_t i = 0; i < dstLength; ++i)
        table[i] = span(i, srcLength, dstLength);
}

// Positions are in 1/65536 pixel relative to the first source pixel, so they stay within 32 bits.
PixelKernels::CoverageSpan CaptureFit::span(int64_t index, int64_t srcLength, int64_t dstLength)
{
    PixelKernels::CoverageSpan entry;
    const int64_t first = index * srcLength / dstLength;
    // The fraction of the first source pixel that lies before this target pixel. Shrinking 3 to 2,
    // index 1 covers 1.5 to 3: first is 1, start 32768 and end 131072.
    const int64_t start = ((index * srcLength % dstLength) << 16) / dstLength;
    const int64_t next = (index + 1) * srcLength;
    int64_t end = ((next % dstLength) << 16) / dstLength + ((next / dstLength - first) << 16);
    // A slice thinner than 1/65536 pixel would have no length, and the weights are divided by that
    // length.
    if (end <= start)
        end = start + 1;
    const int64_t reach = std::max<int64_t>(1, std::min<int64_t>(srcLength - first, MaxTaps));
    // Taking 1 off end keeps a span that stops on a pixel border from counting the next pixel:
    // 131072 gives 2 taps, not 3. reach keeps the taps inside the source.
    const int64_t taps = std::clamp<int64_t>(((end - 1) >> 16) + 1, 1, reach);
    end = std::min(end, taps << 16);
    entry.first = int32_t(first);
    entry.count = int32_t(taps);
    uint32_t sum = 0;
    for (int64_t p = 0; p < taps; ++p) {
        const int64_t overlap = std::max<int64_t>(0, std::min(end, (p + 1) * One) - std::max(start, p * One));
        // Shares are in 256ths of the span: for 3 to 2, index 1 gets 85 and 170, and the loop
        // below raises the first to 86 so that the sum is 256.
        entry.weights[p] = uint32_t((overlap << 8) / (end - start));
        sum += entry.weights[p];
    }
    // Truncation loses less than one 256th per tap; the earliest taps take the remainder.
    for (int64_t p = 0; p < taps && sum < 256; ++p, ++sum)
        ++entry.weights[p];
    return entry;
}

} // namespace Vymora
