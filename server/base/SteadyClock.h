#pragma once
// The monotonic clock as plain numbers, for pacing, time-outs and statistics.
#include <chrono>
#include <cstdint>

namespace Vymora {

inline int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Where a class that measures intervals reads the time: steadyNowNs, or a clock a test moves by hand.
using SteadyClockNs = int64_t (*)();

inline int64_t steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline int64_t steadyNowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace Vymora
