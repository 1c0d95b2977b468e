// The real cursor drawn into the picture (-i): a 48 x 48 cursor moving over an unchanged 1920 x 1080
// picture costs the restore of its old rectangle and the blend of its new one, beside a memcpy of the
// two rectangles' rows; an unmoved cursor costs one GetCursorInfo and no pixel work; and a shape the
// tracker met less than 500 ms ago costs no GDI call.
#include "server/base/DamageRegion.h"
#include "server/base/ServerConfig.h"
#include "server/platform/windows/CaptureSourceChooser.h"
#include "server/platform/windows/CursorTracker.h"
#include "server/platform/windows/WinCapture.h"
#include "support/BenchMachine.h"
#include "support/MemorySource.h"
#include "support/RandomBytes.h"

#include "winapi.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace Vymora;

namespace {

constexpr int32_t Width = 1920;
constexpr int32_t Height = 1080;
constexpr int32_t Side = 48;
constexpr uint64_t Handle = 65541;
constexpr int SettleMs = 60;

// Where the cursor is in iteration i: far jumps across the picture.
int32_t xAt(int64_t i)
{
    return int32_t(100 + (i % 2) * 1600);
}

// The memcpy yardstick: the rows of two cursor rectangles copied, as a restore and a redraw touch them.
void BM_CursorRectsMemcpy(benchmark::State &state)
{
    const std::vector<uint8_t> from = Bench::randomBytes(size_t(Width) * Height * 4, 1);
    std::vector<uint8_t> to(from.size());
    const size_t rowBytes = size_t(Width) * 4;
    int64_t i = 0;
    for (auto _ : state) {
        for (const int32_t x : {xAt(i), xAt(i + 1)})
            for (int32_t y = 500; y < 500 + Side; ++y)
                std::memcpy(to.data() + size_t(y) * rowBytes + size_t(x) * 4,
                            from.data() + size_t(y) * rowBytes + size_t(x) * 4, size_t(Side) * 4);
        ++i;
        benchmark::ClobberMemory();
    }
}

// One cycle of the plugin with the cursor drawn in (damage, no comparison, frame handed out untimed).
// moving: the pointer jumps between cycles (the machine edit is not timed).
template <bool Moving>
void BM_ComposeCursor(benchmark::State &state)
{
    const std::vector<uint8_t> picture = Bench::randomBytes(size_t(Width) * Height * 4, 2);
    Bench::BenchMachine machine(Width, Height, picture);
    machine.showCursor(Handle, Side, 0xFF20A0E0u, xAt(0), 524);
    ServerConfig &config = serverConfig();
    config.hideCaptureCursor = false;
    config.virtualCursor = false;
    config.hardwareDirtyRects = true;
    config.resize.store({0, 0});
    setCaptureSourceMaker([&] {
        return std::make_unique<Bench::MemorySource>(Width, Height, std::vector<std::vector<uint8_t>>{picture},
                                                     std::vector<Rect>{}, 1);
    });
    WinCapture capture;
    if (!capture.start()) {
        state.SkipWithError("capture did not start");
        return;
    }
    DamageRegion region;
    Image frame;
    for (int i = 0; i < 3; ++i) {
        capture.takeDamage(region);
        capture.grabFrame(frame);
    }
    int64_t i = 1;
    for (auto _ : state) {
        state.PauseTiming();
        if (Moving)
            machine.movePointer(xAt(i++), 524);
        // The stand-in reads a freshly written machine file again on every call until its time stamp
        // has settled; that is its cost, not the plugin's, so the cycle waits for it untimed.
        if (Moving)
            std::this_thread::sleep_for(std::chrono::milliseconds(SettleMs));
        POINT seen;
        GetCursorPos(&seen);
        state.ResumeTiming();
        capture.takeDamage(region);
        state.PauseTiming();
        capture.grabFrame(frame);
        state.ResumeTiming();
    }
    if (Moving && region.rects.size() != 2)
        state.SkipWithError("a move did not damage the old and new rectangles");
    if (!Moving && !region.isEmpty())
        state.SkipWithError("an unmoved cursor brought damage");
    setCaptureSourceMaker({});
}

// The stand-in's GetCursorInfo alone (a check of the machine file's stamp): what every cycle above
// pays before any work of the plugin's own.
void BM_GetCursorInfo(benchmark::State &state)
{
    const std::vector<uint8_t> picture(size_t(64) * 64 * 4);
    Bench::BenchMachine machine(64, 64, picture);
    machine.showCursor(Handle, Side, 0xFF20A0E0u, 10, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(SettleMs));
    CURSORINFO info{};
    info.cbSize = sizeof info;
    for (auto _ : state) {
        GetCursorInfo(&info);
        benchmark::DoNotOptimize(info.hCursor);
    }
}

// The tracker answering for a shape it drew less than 500 ms ago: no GDI call, one copy of the shape.
void BM_CachedShape(benchmark::State &state)
{
    const std::vector<uint8_t> picture(size_t(64) * 64 * 4);
    Bench::BenchMachine machine(64, 64, picture);
    machine.showCursor(Handle, Side, 0xFF20A0E0u, 10, 10);
    CursorTracker tracker;
    Image shape;
    std::vector<uint8_t> mask;
    int32_t hotX = 0, hotY = 0;
    const HCURSOR handle = reinterpret_cast<HCURSOR>(uintptr_t(Handle));
    tracker.shapeOf(handle, shape, mask, hotX, hotY);
    for (auto _ : state) {
        tracker.shapeOf(handle, shape, mask, hotX, hotY);
        benchmark::DoNotOptimize(shape.data());
    }
}

} // namespace

BENCHMARK(BM_CursorRectsMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_ComposeCursor, true)->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_ComposeCursor, false)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetCursorInfo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CachedShape)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
