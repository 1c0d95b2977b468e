#pragma once
// The reference the capture benchmarks are held to: one memcpy of a width x height BGRA frame per
// iteration.
#include <benchmark/benchmark.h>

#include <cstdint>

namespace Vymora {
namespace Bench {

void copyFrames(benchmark::State &state, int32_t width, int32_t height);

} // namespace Bench
} // namespace Vymora
