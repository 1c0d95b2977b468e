// The pixel kernels and the frame difference on desktop-like 1584x1184 BGRX frames, next to memcmp and
// memcpy over the same buffers. The argument is the share of pixels changed between the two frames
// compared: 0 (an identical copy), 1 (1 % of the pixels, scattered) or 100 (the next, scrolled frame).
#include "server/base/ColorSIMD.h"
#include "server/base/RectOps.h"
#include "server/kernels/ChannelOrder.h"
#include "support/BenchFrames.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

using namespace Vymora;

namespace {

struct FramePair {
    const Image *previous = nullptr;
    Image current;
};

// The frame compared against frame 0 for a given share of changed pixels; null when skipped.
const FramePair *framePair(benchmark::State &state)
{
    const std::vector<Image> *frames = Bench::desktopFramesOrSkip(state, 2);
    if (!frames)
        return nullptr;
    static FramePair pairs[3];
    const int percent = int(state.range(0));
    FramePair &pair = pairs[percent == 0 ? 0 : percent == 1 ? 1 : 2];
    if (pair.previous)
        return &pair;
    pair.previous = &(*frames)[0];
    pair.current = percent == 100 ? (*frames)[1] : (*frames)[0];
    if (percent == 1) {
        std::mt19937 rng(1);
        const size_t pixels = size_t(pair.current.width) * size_t(pair.current.height);
        for (size_t n = pixels / 100; n > 0; --n)
            pair.current.pixels[4 * (rng() % pixels) + 1] ^= 0x10;
    }
    return &pair;
}

void setBytes(benchmark::State &state, const Image &image)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.byteCount()));
}

void BM_memcmp(benchmark::State &state)
{
    const FramePair *p = framePair(state);
    if (!p)
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(std::memcmp(p->previous->data(), p->current.data(), p->current.byteCount()));
    setBytes(state, p->current);
}

void BM_buffersEqual(benchmark::State &state)
{
    const FramePair *p = framePair(state);
    if (!p)
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(ColorSIMD::buffersEqual(p->previous->data(), p->current.data(), p->current.byteCount()));
    setBytes(state, p->current);
}

void BM_markChangedBlocks(benchmark::State &state)
{
    // Row by row over 16-row bands with 16-pixel blocks, as the frame difference calls it.
    const FramePair *p = framePair(state);
    if (!p)
        return;
    const Image &cur = p->current;
    std::vector<uint8_t> flags(size_t((cur.width + 15) / 16));
    for (auto _ : state) {
        for (int32_t y = 0; y < cur.height; ++y) {
            if (y % 16 == 0)
                std::fill(flags.begin(), flags.end(), uint8_t(0));
            ColorSIMD::markChangedBlocks(cur.row(y), p->previous->row(y), cur.rowBytes(), 64, flags.data(),
                                         flags.size(), 0);
        }
        benchmark::DoNotOptimize(flags.data());
    }
    setBytes(state, cur);
}

void BM_diffImages(benchmark::State &state)
{
    const FramePair *p = framePair(state);
    if (!p)
        return;
    DiffScratch scratch;
    size_t rects = 0;
    for (auto _ : state) {
        const DamageRegion region = diffImages(scratch, p->previous, &p->current);
        rects = region.rects.size();
        benchmark::DoNotOptimize(rects);
    }
    state.counters["rects"] = double(rects);
    setBytes(state, p->current);
}

void BM_memcpy(benchmark::State &state)
{
    const FramePair *p = framePair(state);
    if (!p)
        return;
    std::vector<uint8_t> target(p->current.byteCount());
    for (auto _ : state) {
        std::memcpy(target.data(), p->current.data(), target.size());
        benchmark::ClobberMemory();
    }
    setBytes(state, p->current);
}

void BM_grayBt601(benchmark::State &state)
{
    const FramePair *p = framePair(state);
    if (!p)
        return;
    const uint64_t pixels = uint64_t(p->current.width) * uint64_t(p->current.height);
    std::vector<uint8_t> gray(pixels);
    for (auto _ : state) {
        ColorSIMD::grayBt601(p->current.data(), gray.data(), pixels);
        benchmark::ClobberMemory();
    }
    setBytes(state, p->current);
}

void BM_swapRedBlue32(benchmark::State &state)
{
    const FramePair *p = framePair(state);
    if (!p)
        return;
    std::vector<uint8_t> target(p->current.byteCount());
    for (auto _ : state) {
        PixelKernels::swapRedBlue32(p->current.data(), target.data(), target.size() / 4);
        benchmark::ClobberMemory();
    }
    setBytes(state, p->current);
}

void BM_alphaOver(benchmark::State &state)
{
    // The previous frame, premultiplied with alphas running across each row, over the current frame.
    const FramePair *p = framePair(state);
    if (!p)
        return;
    const size_t pixels = p->current.byteCount() / 4;
    std::vector<uint8_t> overlay(p->previous->data(), p->previous->data() + 4 * pixels);
    for (size_t i = 0; i < pixels; ++i) {
        const unsigned a = unsigned(i % 256);
        for (int c = 0; c < 3; ++c)
            overlay[4 * i + c] = uint8_t(overlay[4 * i + c] * a / 255);
        overlay[4 * i + 3] = uint8_t(a);
    }
    std::vector<uint8_t> target(p->current.data(), p->current.data() + 4 * pixels);
    for (auto _ : state) {
        ColorSIMD::alphaOver(overlay.data(), target.data(), pixels);
        benchmark::ClobberMemory();
    }
    setBytes(state, p->current);
}

} // namespace

// Comparisons: the share of changed pixels matters.
BENCHMARK(BM_memcmp)->Arg(0)->Arg(1)->Arg(100);
BENCHMARK(BM_buffersEqual)->Arg(0)->Arg(1)->Arg(100);
BENCHMARK(BM_markChangedBlocks)->Arg(0)->Arg(1)->Arg(100);
BENCHMARK(BM_diffImages)->Arg(0)->Arg(1)->Arg(100);
// Conversions read every pixel whatever changed; they run on the next frame.
BENCHMARK(BM_memcpy)->Arg(100);
BENCHMARK(BM_grayBt601)->Arg(100);
BENCHMARK(BM_swapRedBlue32)->Arg(100);
BENCHMARK(BM_alphaOver)->Arg(100);

BENCHMARK_MAIN();
