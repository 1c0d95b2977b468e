#pragma once
// The capture benchmarks' timed loop: the capture plugin started with the source the configuration
// picks, warmed up, then one cycle per iteration as the server runs it (the damage taken, then the
// frame grabbed).
#include <benchmark/benchmark.h>

#include <functional>

namespace Vymora {
namespace Bench {

struct CycleOptions {
    // The desktop's own work before each cycle (a present); run untimed.
    std::function<void()> present;
    // Skip the benchmark with an error when the last present brought no damage.
    bool expectDamage = false;
};

void timeCaptureCycles(benchmark::State &state, const CycleOptions &options = {});

} // namespace Bench
} // namespace Vymora
