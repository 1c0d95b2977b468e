/*
 * Derives a rate from the growth of a byte counter between two accepted samples.
 */
#include "server/core/link/GoodputMeter.h"

namespace Vymora {

namespace {
constexpr int64_t minimumWindowUs = 500000;
}

void GoodputMeter::sample(int64_t goodBytes, int64_t nowUs)
{
    if (goodBytes == 0)
        return;
    if (sampleTimeUs == 0) {
        sampleTimeUs = nowUs;
        sampleBytes = goodBytes;
        return;
    }
    const int64_t window = nowUs - sampleTimeUs;
    if (window < minimumWindowUs || goodBytes < sampleBytes)
        return;
    // Multiplying first keeps the fraction: 250000 bytes in 500000 us give 500000 bytes per
    // second.
    goodput = (goodBytes - sampleBytes) * 1000000 / window;
    sampleTimeUs = nowUs;
    sampleBytes = goodBytes;
}

} // namespace Vymora
