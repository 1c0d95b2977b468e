// Capture-side kernels: rotation, bilinear and area scaling of the desktop-like frames of
// VY_BENCH_FRAMES (the first one repeated over each source size), and tone mapping. Each kernel runs
// beside its scalar path and a memcpy of the same picture; px/s counts output pixels.
#include "server/kernels/Rotation.h"
#include "server/kernels/Scaling.h"
#include "server/kernels/ToneMapping.h"
#include "server/platform/windows/CaptureFit.h"
#include "server/platform/windows/CpuScaler.h"
#include "support/BenchFrames.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <random>
#include <utility>

using namespace Vymora::PixelKernels;
using Vymora::Image;

namespace {

// The desktop of width x height, made once per size; null after marking the benchmark skipped when
// the frames cannot be read.
const Image *desktop(benchmark::State &state, int32_t width, int32_t height)
{
    const std::vector<Image> *frames = Vymora::Bench::desktopFramesOrSkip(state, 1);
    if (!frames)
        return nullptr;
    static std::map<std::pair<int32_t, int32_t>, Image> pictures;
    auto [at, made] = pictures.try_emplace({width, height});
    if (made)
        at->second = Vymora::Bench::desktopPicture(frames->front(), width, height);
    return &at->second;
}

void countPixels(benchmark::State &state, int64_t pixels)
{
    const double total = double(pixels) * double(state.iterations());
    state.counters["px/s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
}

// memcpy of the width x height desktop: the yardstick beside every kernel.
void runMemcpy(benchmark::State &state, int32_t width, int32_t height)
{
    const Image *src = desktop(state, width, height);
    if (!src)
        return;
    std::vector<uint8_t> dst(src->byteCount());
    for (auto _ : state) {
        std::memcpy(dst.data(), src->data(), dst.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    countPixels(state, int64_t(width) * height);
}

// ---- Rotation: args rotation, width, height -------------------------------------------------------

template <auto Kernel> void rotate(benchmark::State &state)
{
    const int rotation = int(state.range(0));
    const int32_t w = int32_t(state.range(1)), h = int32_t(state.range(2));
    const Image *src = desktop(state, w, h);
    if (!src)
        return;
    std::vector<uint8_t> dst(src->byteCount());
    const size_t dstStride = size_t(rotation == 2 ? w : h) * 4;
    for (auto _ : state) {
        Kernel(src->data(), w, h, src->rowBytes(), rotation, dst.data(), dstStride);
        benchmark::ClobberMemory();
    }
    countPixels(state, int64_t(w) * h);
}

void memcpyRotation(benchmark::State &state) { runMemcpy(state, int32_t(state.range(1)), int32_t(state.range(2))); }

void rotationArgs(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"rot", "w", "h"});
    for (auto [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}})
        for (int rotation : {1, 2, 3})
            b->Args({rotation, w, h});
}

BENCHMARK(rotate<rotateCopy32>)->Name("rotateCopy32")->Apply(rotationArgs);
BENCHMARK(rotate<scalar::rotateCopy32>)->Name("scalar::rotateCopy32")->Apply(rotationArgs);
BENCHMARK(memcpyRotation)->Name("memcpy/rotation")->Apply(rotationArgs);

// ---- Bilinear 1280 x 720 -> 1584 x 891 ------------------------------------------------------------

constexpr int32_t bilinearSrcW = 1280, bilinearSrcH = 720, fitW = 1584, fitH = 891;

template <auto Kernel> void bilinear(benchmark::State &state)
{
    const Image *src = desktop(state, bilinearSrcW, bilinearSrcH);
    if (!src)
        return;
    std::vector<uint8_t> dst(size_t(fitW) * fitH * 4);
    for (auto _ : state) {
        Kernel(src->data(), bilinearSrcW, bilinearSrcH, src->rowBytes(), dst.data(), fitW, fitH,
               size_t(fitW) * 4);
        benchmark::ClobberMemory();
    }
    countPixels(state, int64_t(fitW) * fitH);
}

BENCHMARK(bilinear<scaleBilinear>)->Name("scaleBilinear/1280x720->1584x891");
BENCHMARK(bilinear<scalar::scaleBilinear>)->Name("scalar::scaleBilinear/1280x720->1584x891");
void memcpyFit(benchmark::State &state) { runMemcpy(state, fitW, fitH); }
BENCHMARK(memcpyFit)->Name("memcpy/1584x891");

// ---- Area 1920 x 1080 fitted to 1584 x 1184, the capture's own tables --------------------------

constexpr int32_t areaSrcW = 1920, areaSrcH = 1080, targetW = 1584, targetH = 1184;

// The source frame's memcpy: the yardstick of the area kernels and of tone mapping.
void memcpyFrame(benchmark::State &state) { runMemcpy(state, areaSrcW, areaSrcH); }
BENCHMARK(memcpyFrame)->Name("memcpy/1920x1080");

// The 1920 x 1080 desktop shrunk to w x h through the coverage tables the capture builds.
template <auto Kernel> void shrinkByCoverage(benchmark::State &state, int32_t w, int32_t h)
{
    const Image *src = desktop(state, areaSrcW, areaSrcH);
    if (!src)
        return;
    std::vector<uint8_t> dst(size_t(w) * h * 4);
    std::vector<CoverageSpan> xs(static_cast<size_t>(w)), ys(static_cast<size_t>(h));
    Vymora::CaptureFit::coverage(areaSrcW, w, xs.data());
    Vymora::CaptureFit::coverage(areaSrcH, h, ys.data());
    for (auto _ : state) {
        Kernel(src->data(), src->rowBytes(), dst.data(), size_t(w) * 4, xs.data(), w, ys.data(), h);
        benchmark::ClobberMemory();
    }
    countPixels(state, int64_t(w) * h);
}

// The letterbox the capture plans for a 1920 x 1080 desktop and a 1584 x 1184 tablet: 1584 x 891 of
// content (up to three taps per axis).
template <auto Kernel> void area(benchmark::State &state)
{
    const Vymora::FitPlan plan = Vymora::CaptureFit::fit(areaSrcW, areaSrcH, targetW, targetH);
    shrinkByCoverage<Kernel>(state, plan.contentWidth, plan.contentHeight);
}

BENCHMARK(area<downscaleAreaBGRA>)->Name("downscaleAreaBGRA/1920x1080->1584x891");
BENCHMARK(area<scalar::downscaleAreaBGRA>)->Name("scalar::downscaleAreaBGRA/1920x1080->1584x891");

// The whole step the capture runs for that fit: the letterbox bands and the area kernel.
void cpuScaler(benchmark::State &state)
{
    const Image *src = desktop(state, areaSrcW, areaSrcH);
    if (!src)
        return;
    Image out;
    out.allocate(targetW, targetH, src->format);
    Vymora::CpuScaler scaler;
    for (auto _ : state) {
        scaler.scaleOnCpu(src->data(), areaSrcW, areaSrcH, out);
        benchmark::ClobberMemory();
    }
    countPixels(state, int64_t(targetW) * targetH);
}

BENCHMARK(cpuScaler)->Name("CpuScaler/1920x1080->1584x1184");

// ---- Area 1920 x 1080 -> 960 x 540, an exact halving ---------------------------------------------

template <auto Kernel> void halving(benchmark::State &state)
{
    constexpr int32_t w = areaSrcW / 2, h = areaSrcH / 2;
    const Image *src = desktop(state, areaSrcW, areaSrcH);
    if (!src)
        return;
    std::vector<uint8_t> dst(size_t(w) * h * 4);
    std::vector<CoverageSpan> xs(static_cast<size_t>(w)), ys(static_cast<size_t>(h));
    for (auto *spans : {&xs, &ys})
        for (size_t i = 0; i < spans->size(); ++i)
            (*spans)[i] = CoverageSpan{int32_t(2 * i), 2, {128, 128}};
    for (auto _ : state) {
        Kernel(src->data(), src->rowBytes(), dst.data(), size_t(w) * 4, xs.data(), w, ys.data(), h);
        benchmark::ClobberMemory();
    }
    countPixels(state, int64_t(w) * h);
}

BENCHMARK(halving<downscaleAreaBGRA>)->Name("downscaleAreaBGRA/1920x1080->960x540");
BENCHMARK(halving<scalar::downscaleAreaBGRA>)->Name("scalar::downscaleAreaBGRA/1920x1080->960x540");

// ---- Area 1920 x 1080 -> 1280 x 720, an exact 3:2 reduction, with the capture's coverage tables -------

template <auto Kernel> void threeToTwo(benchmark::State &state)
{
    shrinkByCoverage<Kernel>(state, areaSrcW * 2 / 3, areaSrcH * 2 / 3);
}

BENCHMARK(threeToTwo<downscaleAreaBGRA>)->Name("downscaleAreaBGRA/1920x1080->1280x720");
BENCHMARK(threeToTwo<scalar::downscaleAreaBGRA>)->Name("scalar::downscaleAreaBGRA/1920x1080->1280x720");

// ---- Tone mapping of a 1920 x 1080 frame ----------------------------------------------------------

constexpr int64_t framePixels = 1920 * 1080;

template <auto Kernel> void toneMap(benchmark::State &state)
{
    // Black to a few times white, as a high-dynamic-range desktop holds.
    std::mt19937 rng(7);
    std::vector<uint16_t> src(size_t(framePixels) * 4);
    for (auto &h : src)
        h = uint16_t(rng() % 0x4600);
    std::vector<uint8_t> dst(size_t(framePixels) * 4);
    for (auto _ : state) {
        Kernel(src.data(), dst.data(), size_t(framePixels));
        benchmark::ClobberMemory();
    }
    countPixels(state, framePixels);
}

BENCHMARK(toneMap<toneMapHalfToBgra>)->Name("toneMapHalfToBgra/1920x1080");
BENCHMARK(toneMap<scalar::toneMapHalfToBgra>)->Name("scalar::toneMapHalfToBgra/1920x1080");

} // namespace

BENCHMARK_MAIN();
