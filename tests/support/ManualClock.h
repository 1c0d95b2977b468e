#pragma once
// A steady clock a test moves by hand, for a class that takes its clock (SteadyClockNs): what happens
// within an interval and what happens after it no longer depend on how fast the machine runs the test.
#include <chrono>
#include <cstdint>

struct ManualClock {
    static int64_t now() { return ns; }
    static void advance(std::chrono::nanoseconds by) { ns += by.count(); }

    inline static int64_t ns = 0;
};
