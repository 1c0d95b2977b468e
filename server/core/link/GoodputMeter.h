#pragma once
#include <cstdint>

namespace Vymora {

// Turns a socket's running count of good bytes (sent and not retransmitted) into bytes per second,
// over windows of at least half a second. Each socket owner keeps one.
struct GoodputMeter {
    int64_t sampleTimeUs = 0;
    int64_t sampleBytes = 0;
    int64_t goodput = 0;

    // Takes the good byte count at steady time nowUs. The first sample only starts the window; a
    // window shorter than 500 ms, or a count that shrank, leaves the meter as it was.
    void sample(int64_t goodBytes, int64_t nowUs);
};

} // namespace Vymora
