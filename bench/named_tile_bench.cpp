// The named-tile cache on a 256x256 tile of a 1584x1184 desktop-like frame: the content key alone, a
// lookup that hits (key, full pixel compare, refresh), a lookup that misses in a full cache (key,
// eviction, copy), beside memcmp of the tile's rows against a copy, the compare a hit has to make at
// least. Rates are of tile bytes (32-bit pixels).
#include "server/core/session/NamedTileCache.h"
#include "support/BenchFrames.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace Vymora;

namespace {

constexpr int32_t kSide = 256;
const Rect kTile = Rect::fromXywh(512, 256, kSide, kSide);
constexpr int64_t kTileBytes = int64_t(kSide) * kSide * 4;

void setRate(benchmark::State &state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * kTileBytes);
}

void BM_tileMemcmp(benchmark::State &state)
{
    const std::vector<Image> *frames = Bench::desktopFramesOrSkip(state, 1);
    if (!frames)
        return;
    const Image &frame = (*frames)[0];
    const size_t rowBytes = size_t(kSide) * 4;
    std::vector<uint8_t> copy(rowBytes * kSide);
    for (int32_t y = 0; y < kSide; ++y)
        std::memcpy(copy.data() + size_t(y) * rowBytes, frame.row(kTile.top + y) + size_t(kTile.left) * 4, rowBytes);
    for (auto _ : state) {
        int differing = 0;
        for (int32_t y = 0; y < kSide; ++y)
            differing |= std::memcmp(copy.data() + size_t(y) * rowBytes,
                                     frame.row(kTile.top + y) + size_t(kTile.left) * 4, rowBytes);
        benchmark::DoNotOptimize(differing);
    }
    setRate(state);
}

void BM_contentKey(benchmark::State &state)
{
    const std::vector<Image> *frames = Bench::desktopFramesOrSkip(state, 1);
    if (!frames)
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(NamedTileCache::contentKey((*frames)[0], kTile, 75));
    setRate(state);
}

void BM_lookupHit(benchmark::State &state)
{
    const std::vector<Image> *frames = Bench::desktopFramesOrSkip(state, 1);
    if (!frames)
        return;
    NamedTileCache cache;
    cache.lookup((*frames)[0], kTile, 75);
    for (auto _ : state)
        benchmark::DoNotOptimize(cache.lookup((*frames)[0], kTile, 75));
    setRate(state);
}

// Every lookup is at a quality the full cache does not hold, so each one evicts.
void BM_lookupMiss(benchmark::State &state)
{
    const std::vector<Image> *frames = Bench::desktopFramesOrSkip(state, 1);
    if (!frames)
        return;
    NamedTileCache cache;
    int32_t quality = 0;
    for (size_t i = 0; i < NamedTileCache::kCapacity; ++i)
        cache.lookup((*frames)[0], kTile, ++quality);
    for (auto _ : state)
        benchmark::DoNotOptimize(cache.lookup((*frames)[0], kTile, ++quality));
    setRate(state);
}

} // namespace

BENCHMARK(BM_tileMemcmp);
BENCHMARK(BM_contentKey);
BENCHMARK(BM_lookupHit);
BENCHMARK(BM_lookupMiss);

BENCHMARK_MAIN();
