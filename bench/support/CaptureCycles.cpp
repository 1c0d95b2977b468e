#include "support/CaptureCycles.h"

#include "server/base/DamageRegion.h"
#include "server/base/Image.h"
#include "server/platform/windows/WinCapture.h"

namespace Vymora {
namespace Bench {

namespace {

constexpr int warmUpCycles = 4;

} // namespace

void timeCaptureCycles(benchmark::State &state, const CycleOptions &options)
{
    WinCapture capture;
    if (!capture.start()) {
        state.SkipWithError("capture did not start");
        return;
    }
    DamageRegion region;
    Image frame;
    for (int i = 0; i < warmUpCycles; ++i) {
        if (options.present)
            options.present();
        capture.takeDamage(region);
        capture.grabFrame(frame);
    }
    for (auto _ : state) {
        if (options.present) {
            state.PauseTiming();
            options.present();
            state.ResumeTiming();
        }
        capture.takeDamage(region);
        capture.grabFrame(frame);
        benchmark::DoNotOptimize(frame.data());
    }
    if (options.expectDamage && region.isEmpty())
        state.SkipWithError("the last present brought no damage");
}

} // namespace Bench
} // namespace Vymora
