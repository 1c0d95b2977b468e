// The Windows capture plugin's cycle (takeDamage and grabFrame) over a scripted backend handing over
// memory pixels and over Desktop Duplication of the stand-in's monitor, and its processor scaler, each
// beside a memcpy of the same frame or output.
#include "server/base/PixelFormat.h"
#include "server/base/ServerConfig.h"
#include "server/platform/windows/CaptureSourceChooser.h"
#include "server/platform/windows/CpuScaler.h"
#include "support/BenchMachine.h"
#include "support/CaptureCycles.h"
#include "support/FrameMemcpy.h"
#include "support/MemorySource.h"
#include "support/RandomBytes.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <limits>
#include <vector>

using namespace Vymora;

namespace {

enum class Change { Whole, FewRects, Nothing };

// One of two pictures in turn; with FewRects only four small rectangles differ and are reported, with
// Nothing the source goes quiet after three frames.
std::unique_ptr<ICaptureSource> makeBenchSource(int32_t width, int32_t height, Change change)
{
    std::vector<uint8_t> first = Bench::randomBytes(size_t(width) * size_t(height) * 4, 1);
    std::vector<uint8_t> second = change == Change::Whole ? Bench::randomBytes(first.size(), 2) : first;
    std::vector<Rect> rects;
    for (int i = 0; i < 4; ++i) {
        const Rect r = Rect::fromXywh(100 + i * 300, 100 + i * 150, 64, 32);
        rects.push_back(r);
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x)
                second[(size_t(y) * size_t(width) + size_t(x)) * 4] ^= 0xFF;
    }
    if (change != Change::FewRects)
        rects.clear();
    const uint64_t frames = change == Change::Nothing ? 3 : std::numeric_limits<uint64_t>::max();
    std::vector<std::vector<uint8_t>> pictures;
    pictures.push_back(std::move(first));
    pictures.push_back(std::move(second));
    return std::make_unique<Bench::MemorySource>(width, height, std::move(pictures), std::move(rects), frames);
}

void BM_FrameMemcpy(benchmark::State &state)
{
    Bench::copyFrames(state, int32_t(state.range(0)), int32_t(state.range(1)));
}

// The same copy between frames that take turns, as a capture cycle's buffers do, so that neither side
// of the copy is still in the processor's cache: the yardstick for paths that touch several frames.
void BM_FrameMemcpyCold(benchmark::State &state)
{
    const size_t bytes = size_t(state.range(0)) * size_t(state.range(1)) * 4;
    constexpr size_t Frames = 8;
    std::vector<std::vector<uint8_t>> frames(Frames, Bench::randomBytes(bytes, 3));
    size_t turn = 0;
    for (auto _ : state) {
        std::memcpy(frames[(turn + 1) % Frames].data(), frames[turn % Frames].data(), bytes);
        turn += 2;
        benchmark::ClobberMemory();
    }
}

template <Change C> void BM_CaptureCycle(benchmark::State &state)
{
    const int32_t width = int32_t(state.range(0)), height = int32_t(state.range(1));
    serverConfig().hardwareDirtyRects = true;
    serverConfig().resize.store({0, 0});
    setCaptureSourceMaker([=] { return makeBenchSource(width, height, C); });
    Bench::timeCaptureCycles(state);
    setCaptureSourceMaker({});
}

enum class Present { Rects, Whole };

// One present of the Desktop Duplication benchmark: eight small rectangles repainted and one block
// moved, or a new picture over the whole screen.
void paintPresent(Present kind, int step, std::vector<uint8_t> &picture, std::vector<uint8_t> &other, int32_t width,
                  int32_t height, Bench::BenchMachine &machine)
{
    if (kind == Present::Whole) {
        picture.swap(other);
        machine.present(picture, {{0, 0, width, height}}, {});
        return;
    }
    std::vector<std::vector<int32_t>> dirty;
    for (int32_t i = 0; i < 8; ++i) {
        const int32_t left = 40 + i * 230, top = 60 + i * 120;
        dirty.push_back({left, top, left + 96, top + 40});
        for (int32_t y = top; y < top + 40; ++y)
            std::memset(picture.data() + (size_t(y) * size_t(width) + size_t(left)) * 4, step + i, 96 * 4);
    }
    // A 400 x 300 block scrolled up by 8 rows, as a window scrolls.
    const int32_t left = 700, top = 400, w = 400, h = 300, dy = 8;
    for (int32_t y = 0; y < h; ++y)
        std::memmove(picture.data() + (size_t(top + y) * size_t(width) + size_t(left)) * 4,
                     picture.data() + (size_t(top + y + dy) * size_t(width) + size_t(left)) * 4, size_t(w) * 4);
    machine.present(picture, dirty, {{left, top + dy, left, top, left + w, top + h}});
}

// The Desktop Duplication frame path on the stand-in: the monitor presents, then the plugin runs one
// cycle (acquisition, metadata and its rectangles turned upright, the staging copy, the damage and
// the frame handed out). Painting and presenting is the desktop's work and is not timed.
template <Present P>
void BM_DdaCycle(benchmark::State &state)
{
    const int32_t width = int32_t(state.range(0)), height = int32_t(state.range(1));
    std::vector<uint8_t> picture = Bench::randomBytes(size_t(width) * size_t(height) * 4, 5);
    std::vector<uint8_t> other = Bench::randomBytes(picture.size(), 6);
    Bench::BenchMachine machine(width, height, picture);
    ServerConfig &config = serverConfig();
    config.hardwareDirtyRects = true;
    config.hideCaptureCursor = true;
    config.resize.store({0, 0});
    config.captureBackend = 0;
    setCaptureSourceMaker({});
    int step = 0;
    Bench::timeCaptureCycles(
        state, {[&] { paintPresent(P, ++step, picture, other, width, height, machine); }, true});
}

// Args: source width, height, target width, height.
void BM_ScaleOnCpu(benchmark::State &state)
{
    const int32_t sw = int32_t(state.range(0)), sh = int32_t(state.range(1));
    const auto src = Bench::randomBytes(size_t(sw) * size_t(sh) * 4, 4);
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
BENCHMARK(BM_FrameMemcpyCold)->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_DdaCycle, Present::Rects)->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_DdaCycle, Present::Whole)->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScaleOnCpu)
    ->Args({1600, 1200, 1584, 1184})
    ->Args({792, 592, 1584, 1184})
    ->Args({1920, 1080, 1584, 1184})
    ->Args({1280, 720, 1584, 1184})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
