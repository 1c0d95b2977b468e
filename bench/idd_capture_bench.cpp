// The virtual display driver's frame path at the tablet's 1584 x 1184: the driver presents eight
// rectangles into a slot of its ring, then the plugin runs one cycle (the wait's reply, the slot's
// keyed mutex, the hand-over, the rectangle-wise copy off the texture, the damage and the frame handed
// out). The driver's own work is not timed. Beside one memcpy of the frame in the same run.
#include "server/base/ServerConfig.h"
#include "server/platform/windows/CaptureSourceChooser.h"
#include "support/BenchMachine.h"
#include "support/CaptureCycles.h"
#include "support/FrameMemcpy.h"
#include "support/RandomBytes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace Vymora;

namespace {

constexpr int32_t Width = 1584;
constexpr int32_t Height = 1184;
// The capture backend number of the virtual display driver.
constexpr int IddBackend = 4;
// Long enough for the stand-in's driver to notice the present and fill its slot.
constexpr auto DriverTurn = std::chrono::milliseconds(40);

void BM_IddFrameMemcpy(benchmark::State &state)
{
    Bench::copyFrames(state, Width, Height);
}

// Eight 96 x 40 rectangles repainted, spread over the screen, and presented to the driver's monitor.
void presentEight(int step, std::vector<uint8_t> &picture, Bench::BenchMachine &machine)
{
    std::vector<std::vector<int32_t>> dirty;
    for (int32_t i = 0; i < 8; ++i) {
        const int32_t left = 40 + i * 180, top = 60 + i * 130;
        dirty.push_back({left, top, left + 96, top + 40});
        for (int32_t y = top; y < top + 40; ++y)
            std::memset(picture.data() + (size_t(y) * size_t(Width) + size_t(left)) * 4, step + i, 96 * 4);
    }
    machine.present(picture, dirty, {});
    std::this_thread::sleep_for(DriverTurn);
}

void BM_IddCycle(benchmark::State &state)
{
    std::vector<uint8_t> picture = Bench::randomBytes(size_t(Width) * size_t(Height) * 4, 5);
    Bench::BenchMachine machine(Width, Height, picture);
    machine.becomeDriverMonitor();
    ServerConfig &config = serverConfig();
    config.hardwareDirtyRects = true;
    config.hideCaptureCursor = true;
    config.resize.store({0, 0});
    config.captureBackend = IddBackend;
    setCaptureSourceMaker({});
    int step = 0;
    Bench::timeCaptureCycles(state, {[&] { presentEight(++step, picture, machine); }, true});
    config.captureBackend = 0;
}

} // namespace

BENCHMARK(BM_IddFrameMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IddCycle)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
