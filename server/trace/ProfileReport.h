#pragma once
#include "server/trace/FlightRecorder.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Vymora {

struct Percentiles {
    uint32_t count = 0;
    double mean = 0.0;
    uint32_t p50 = 0;
    uint32_t p95 = 0;
    uint32_t max = 0;
};

// Sorts the samples and summarises them; all zero for no samples.
Percentiles percentiles(std::vector<uint32_t> &samples);

// The "[profile] " report: every five seconds, what the flight recorder holds since the last report
// (frames, throughput, link, tiles, waits and the per-stage times). It reads the ring like any other
// reader and never writes to it.
class ProfileReport {
public:
    static constexpr int64_t kIntervalNs = 5000000000;

    explicit ProfileReport(const FlightRecorder &recorder);

    // The process's report over the process's recorder.
    static ProfileReport &instance();
    // Called at the top of every frame-loop pass: without --profile nothing; otherwise prints the
    // report once an interval has passed. Calls from several sessions run one at a time.
    static void tick();

    // The first call only starts the first interval; later ones build the report into text once at least
    // kIntervalNs have passed since the interval began. True when text holds a report.
    bool tickAt(int64_t nowNs, std::string &text);
    // The report of the records since the last one; the next interval begins at nowNs.
    std::string build(int64_t nowNs);

private:
    const FlightRecorder &recorder;
    std::mutex mutex;
    TraceCursor cursor;
    int64_t intervalStart = 0;
    uint64_t lastUnwritable = 0;
    bool started = false;
};

} // namespace Vymora
