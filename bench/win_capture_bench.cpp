// The Windows capture plugin's cycle (takeDamage and grabFrame) over a scripted backend handing over
// memory pixels, and its processor scaler, each beside a memcpy of the same frame or output.
#include "server/core/DamageRegion.h"
#include "server/core/PixelFormat.h"
#include "server/core/ServerConfig.h"
#include "server/platform/windows/CaptureSourceChooser.h"
#include "server/platform/windows/CpuScaler.h"
#include "server/platform/windows/WinCapture.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace Vymora;

namespace {

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(n);
    for (auto &b : bytes)
        b = uint8_t(rng());
    return bytes;
}

enum class Change { Whole, FewRects, Nothing };

// Hands over one of two pictures in turn; with FewRects only four small rectangles differ and are
// reported, with Nothing it answers that nothing is new.
class BenchSource : public ICaptureSource {
public:
    BenchSource(int32_t width, int32_t height, Change change) : width(width), height(height), change(change)
    {
        pictures[0] = randomBytes(size_t(width) * size_t(height) * 4, 1);
        pictures[1] = change == Change::Whole ? randomBytes(pictures[0].size(), 2) : pictures[0];
        for (int i = 0; i < 4; ++i) {
            const Rect r = Rect::fromXywh(100 + i * 300, 100 + i * 150, 64, 32);
            rects.push_back(r);
            for (int32_t y = r.top; y < r.bottom; ++y)
                for (int32_t x = r.left; x < r.right; ++x)
                    pictures[1][(size_t(y) * size_t(width) + size_t(x)) * 4] ^= 0xFF;
        }
    }
    bool open() override { return true; }
    void close() override {}
    const char *name() override { return "bench"; }
    ID3D11Device *device() override { return nullptr; }
    ID3D11DeviceContext *context() override { return nullptr; }
    RECT desktopRect() override { return {0, 0, width, height}; }
    void size(int32_t &w, int32_t &h) override
    {
        w = width;
        h = height;
    }
    bool pollDisplayChange() override { return false; }
    void setScaleTarget(int32_t, int32_t) override {}
    void noteDamage(bool) override {}
    int32_t grab(const std::function<bool(const Grab &)> &onGrab) override
    {
        if (change == Change::Nothing && delivered > 2)
            return 0;
        Grab g;
        g.pixels = pictures[delivered % 2].data();
        g.stride = int64_t(width) * 4;
        g.width = width;
        g.height = height;
        g.fresh = true;
        g.rectsValid = change == Change::FewRects;
        g.rects = rects.data();
        g.count = rects.size();
        ++delivered;
        onGrab(g);
        return 1;
    }

private:
    int32_t width;
    int32_t height;
    Change change;
    std::vector<uint8_t> pictures[2];
    std::vector<Rect> rects;
    uint64_t delivered = 0;
};

void BM_FrameMemcpy(benchmark::State &state)
{
    const size_t bytes = size_t(state.range(0)) * size_t(state.range(1)) * 4;
    const auto src = randomBytes(bytes, 3);
    std::vector<uint8_t> dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

template <Change C> void BM_CaptureCycle(benchmark::State &state)
{
    const int32_t width = int32_t(state.range(0)), height = int32_t(state.range(1));
    serverConfig().hardwareDirtyRects = true;
    serverConfig().resize.store({0, 0});
    setCaptureSourceMaker([=] { return std::make_unique<BenchSource>(width, height, C); });
    WinCapture capture;
    if (!capture.start()) {
        state.SkipWithError("capture did not start");
        return;
    }
    DamageRegion region;
    Image frame;
    for (int i = 0; i < 4; ++i) {
        capture.takeDamage(region);
        capture.grabFrame(frame);
    }
    for (auto _ : state) {
        capture.takeDamage(region);
        capture.grabFrame(frame);
        benchmark::DoNotOptimize(frame.data());
    }
    setCaptureSourceMaker({});
}

// Args: source width, height, target width, height.
void BM_ScaleOnCpu(benchmark::State &state)
{
    const int32_t sw = int32_t(state.range(0)), sh = int32_t(state.range(1));
    const auto src = randomBytes(size_t(sw) * size_t(sh) * 4, 4);
    Image out;
    out.allocate(int32_t(state.range(2)), int32_t(state.range(3)), nativePixelFormat());
    CpuScaler scaler;
    for (auto _ : state) {
        scaler.scaleOnCpu(src.data(), sw, sh, out);
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(BM_FrameMemcpy)->Args({1920, 1080})->Args({3840, 2160})->Args({1584, 1184})->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_CaptureCycle, Change::Whole)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_CaptureCycle, Change::FewRects)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_CaptureCycle, Change::Nothing)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScaleOnCpu)
    ->Args({1600, 1200, 1584, 1184})
    ->Args({792, 592, 1584, 1184})
    ->Args({1920, 1080, 1584, 1184})
    ->Args({1280, 720, 1584, 1184})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
