#include "support/FrameMemcpy.h"

#include "support/RandomBytes.h"

#include <cstring>
#include <vector>

namespace Vymora {
namespace Bench {

void copyFrames(benchmark::State &state, int32_t width, int32_t height)
{
    const size_t bytes = size_t(width) * size_t(height) * 4;
    const auto src = randomBytes(bytes, 3);
    std::vector<uint8_t> dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

} // namespace Bench
} // namespace Vymora
