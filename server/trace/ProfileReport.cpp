/*
 * Turns the recorder's raw records into a text summary at intervals. tick asks tickAt whether the
 * interval is over; build then drains the ring through the report's own cursor into a Tally,
 * reduces the samples to percentiles and formats them as lines. The cursor, the interval start and
 * the last unwritable total carry over from one report to the next. tickAt holds the mutex around
 * build, which takes no lock itself, so a direct caller of build must keep other callers away.
 */
#include "server/trace/ProfileReport.h"

#include "server/base/Log.h"
#include "server/base/Portability.h"
#include "server/base/ServerConfig.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace Vymora {

namespace {

// Span ids below this are timed stages, Wait to Input in the FlightSpan enum; the marks counted
// here from Queue on carry their figure in value. A new stage in the enum has to move this limit
// too.
constexpr uint32_t kStages = 10;

void appendf(std::string &out, const char *format, ...) VYMORA_PRINTF_FORMAT(2, 3);

void appendf(std::string &out, const char *format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    // vsnprintf returns the length the whole line needed: a 300-character line gives 300 although
    // only 255 are in the buffer, so the minimum keeps the append inside it.
    if (n > 0)
        out.append(line, std::min(size_t(n), sizeof(line) - 1));
}

uint32_t kilobytes(uint32_t bytes)
{
    return bytes / 1024;
}

double milliseconds(uint32_t microseconds)
{
    return microseconds / 1000.0;
}

// Everything one report counts, sorted out of the records of its interval.
struct Tally {
    std::vector<uint32_t> durations[kStages];
    std::vector<uint32_t> cpu[kStages];
    std::vector<uint32_t> queue, onLink, onScreen, rtt, size, gap;
    uint64_t bytes = 0;
    uint32_t frames = 0;
    int64_t lastFrameStart = 0;
    uint32_t dropped = 0;
    uint32_t wholeScreen = 0;
    uint32_t capped = 0;
    uint64_t deferredRects = 0;
    uint64_t tilesSent = 0;
    uint64_t tilesNamed = 0;
    uint64_t unwritable = 0;
    uint32_t linkRate = 0;

    void add(const TraceEntry &e);
};

void Tally::add(const TraceEntry &e)
{
    const uint32_t value = uint32_t(e.value);
    if (e.span < kStages) {
        durations[e.span].push_back(e.duration);
        cpu[e.span].push_back(e.cpu);
        return;
    }
    switch (e.span) {
    case FlightSpan::Queue: queue.push_back(value); break;
    case FlightSpan::OnLink: onLink.push_back(value); break;
    case FlightSpan::OnScreen: onScreen.push_back(value); break;
    case FlightSpan::Rtt: rtt.push_back(value); break;
    case FlightSpan::Frame: {
        size.push_back(value);
        bytes += value;
        // Marks of different threads may carry starts slightly out of order.
        if (frames++ > 0) {
            // Nanoseconds to microseconds; a start earlier than the previous one gives a gap of 0.
            const int64_t us = std::max<int64_t>(0, (e.start - lastFrameStart) / 1000);
            gap.push_back(uint32_t(std::min<int64_t>(us, UINT32_MAX)));
        }
        lastFrameStart = e.start;
        break;
    }
    case FlightSpan::Dropped: ++dropped; break;
    case FlightSpan::Refresh: ++wholeScreen; break;
    case FlightSpan::Deferred:
        ++capped;
        deferredRects += value;
        break;
    case FlightSpan::TileSent: tilesSent += value; break;
    case FlightSpan::TileNamed: tilesNamed += value; break;
    // A running total, so the latest mark replaces the earlier ones; build takes the difference
    // between reports.
    case FlightSpan::Unwritable: unwritable = value; break;
    case FlightSpan::LinkRate: linkRate = value; break;
    default: break;
    }
}

} // namespace

Percentiles percentiles(std::vector<uint32_t> &samples)
{
    Percentiles p;
    if (samples.empty())
        return p;
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    uint64_t sum = 0;
    for (uint32_t s : samples)
        sum += s;
    p.count = uint32_t(n);
    p.mean = double(sum) / double(n);
    // The upper middle for an even count: 4 samples take index 2. For p95, 100 samples take index
    // 95, and 20 take index 19, the maximum.
    p.p50 = samples[n / 2];
    p.p95 = samples[std::min(n * 95 / 100, n - 1)];
    p.max = samples[n - 1];
    return p;
}

ProfileReport::ProfileReport(const FlightRecorder &recorder) : recorder(recorder) {}

ProfileReport &ProfileReport::instance()
{
    static ProfileReport report(FlightRecorder::instance());
    return report;
}

void ProfileReport::tick()
{
    if (!serverConfig().profile)
        return;
    std::string text;
    if (!instance().tickAt(FlightRecorder::wallNowNs(), text))
        return;
    logOutBlock(text);
}

bool ProfileReport::tickAt(int64_t nowNs, std::string &text)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!started) {
        started = true;
        intervalStart = nowNs;
        // Records made before the first call are skipped without counting as lost.
        cursor.position = recorder.writeIndex();
        cursor.lost = 0;
        return false;
    }
    if (nowNs - intervalStart < kIntervalNs)
        return false;
    text = build(nowNs);
    return true;
}

std::string ProfileReport::build(int64_t nowNs)
{
    Tally t;
    // Without a new mark in this interval the total stays where it was, and the difference below
    // is 0.
    t.unwritable = lastUnwritable;
    cursor.lost = 0;
    const uint64_t end = recorder.writeIndex();
    std::vector<TraceEntry> batch(FlightRecorder::ReadBatch);
    for (;;) {
        const size_t n = recorder.read(cursor, batch.data(), batch.size());
        for (size_t i = 0; i < n; ++i)
            t.add(batch[i]);
        // A short batch ends the reading for this report. The end taken before the loop bounds the
        // work when other threads append as fast as this one reads.
        if (n < batch.size() || cursor.position >= end)
            break;
    }
    const int64_t ms = std::max<int64_t>(0, (nowNs - intervalStart) / 1000000);
    intervalStart = nowNs;

    std::string out;
    appendf(out, "[profile] %u frames in %.2fs", t.frames, ms / 1000.0);
    // 300 frames with 10485760 bytes in 5000 ms print as 60.00 fps and 2.00 MB/s.
    if (ms > 0)
        appendf(out, " (%.2f fps, %.2f MB/s)", t.frames * 1000.0 / ms, t.bytes / 1048576.0 * 1000.0 / ms);
    if (t.dropped)
        appendf(out, ", %u dropped", t.dropped);
    if (t.wholeScreen)
        appendf(out, ", %u WHOLE-SCREEN", t.wholeScreen);
    if (t.capped)
        appendf(out, ", %u capped (%llu rects deferred)", t.capped, (unsigned long long)t.deferredRects);
    if (cursor.lost)
        appendf(out, ", %llu rows LOST", (unsigned long long)cursor.lost);
    out += '\n';

    const Percentiles queue = percentiles(t.queue);
    const Percentiles rtt = percentiles(t.rtt);
    if (queue.count || rtt.count || t.linkRate) {
        appendf(out, "           link      queued %uKB  delivering %uKB/s  rtt %ums", kilobytes(queue.p50), t.linkRate,
                rtt.p50 / 1000);
        // The totals are taken as microseconds: 50000 more of them in 5000 ms is 1.000%. A total
        // that went down gives no usable difference, so the share is left out.
        if (ms > 0 && t.unwritable >= lastUnwritable)
            appendf(out, "  unwritable %.3f%%", double(t.unwritable - lastUnwritable) / 10.0 / double(ms));
        out += '\n';
    }
    // Stored even after a drop, so the next report measures from the new total.
    lastUnwritable = t.unwritable;

    // The test also rules out dividing by 0; 250 sent and 750 named give 75.00%.
    if (t.tilesSent || t.tilesNamed)
        appendf(out, "           tiles     %llu sent, %llu named (%.2f%% reused)\n", (unsigned long long)t.tilesSent,
                (unsigned long long)t.tilesNamed, t.tilesNamed * 100.0 / double(t.tilesNamed + t.tilesSent));

    // One frame alone has no gap, so an interval with a single frame leaves out the size and
    // waiting lines as well.
    if (!t.gap.empty()) {
        const Percentiles gap = percentiles(t.gap);
        const Percentiles size = percentiles(t.size);
        const Percentiles onLink = percentiles(t.onLink);
        const Percentiles onScreen = percentiles(t.onScreen);
        appendf(out, "           gap       p50 %6.2fms  p95 %6.2fms  max %6.2fms\n", milliseconds(gap.p50),
                milliseconds(gap.p95), milliseconds(gap.max));
        appendf(out, "           size      p50 %6uKB  p95 %6uKB  max %6uKB\n", kilobytes(size.p50),
                kilobytes(size.p95), kilobytes(size.max));
        if (queue.count)
            appendf(out, "           queue     p50 %6uKB  p95 %6uKB  max %6uKB\n", kilobytes(queue.p50),
                    kilobytes(queue.p95), kilobytes(queue.max));
        appendf(out, "           waited    on link p50 %6.2fms max %6.2fms   on screen p50 %6.2fms max %6.2fms\n",
                milliseconds(onLink.p50), milliseconds(onLink.max), milliseconds(onScreen.p50),
                milliseconds(onScreen.max));
        if (rtt.count)
            appendf(out, "           rtt       p50 %6.2fms  p95 %6.2fms  max %6.2fms\n", milliseconds(rtt.p50),
                    milliseconds(rtt.p95), milliseconds(rtt.max));
    }

    for (uint32_t stage = 0; stage < kStages; ++stage) {
        if (t.durations[stage].empty())
            continue;
        // Durations are nanoseconds, divided by 1000 for the printed microseconds. The two lists
        // are sorted apart, so the busy median need not come from the same record as the took
        // median.
        const Percentiles took = percentiles(t.durations[stage]);
        const Percentiles busy = percentiles(t.cpu[stage]);
        appendf(out, "           %-9s took %7uus  p95 %7uus  max %7uus  busy %7uus  n=%u\n",
                recorder.spanName(stage).c_str(), took.p50 / 1000, took.p95 / 1000, took.max / 1000, busy.p50 / 1000,
                took.count);
    }
    return out;
}

} // namespace Vymora
