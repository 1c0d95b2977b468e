// The capture hub's own cost per published frame at desktop size: a grab that copies the frame into a
// pooled frame, the publication, and the collection by one or four subscribers; beside the time of one
// copy of the frame, the floor of any grab.
#include "bench/support/BenchFrames.h"
#include "bench/support/FrameCycle.h"
#include "server/core/capture/CaptureContext.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Vymora;

namespace {

// Subscribers at a 1 us interval, so the capture thread runs flat out; each iteration waits for the
// next publication and lets every subscriber collect it, as sessions do.
void BM_HubPublishAndCollect(benchmark::State &state)
{
    const std::vector<Image> *frames = Bench::desktopFramesOrSkip(state, 2);
    if (!frames)
        return;
    CaptureContext hub;
    std::vector<std::unique_ptr<CaptureSubscriber>> subscribers;
    for (int64_t i = 0; i < state.range(0); ++i) {
        subscribers.push_back(std::make_unique<CaptureSubscriber>());
        hub.subscribe(*subscribers.back(), 1);
    }
    hub.setSource(std::make_unique<Bench::FrameCycle>(*frames));
    CaptureSubscriber &first = *subscribers.front();
    hub.waitForFrame(first.lastSequence, 5000000);
    const uint64_t startSequence = hub.collectSince(first.lastSequence).sequence;
    for (auto &s : subscribers)
        s->lastSequence = startSequence;
    hub.collectSince(subscribers.back()->lastSequence);

    uint64_t newest = startSequence;
    for (auto _ : state) {
        for (auto &s : subscribers) {
            hub.waitForFrame(s->lastSequence, 5000000);
            FrameDelta delta = hub.collectSince(s->lastSequence);
            benchmark::DoNotOptimize(delta.damage.rects.data());
            newest = std::max(newest, delta.sequence);
        }
    }
    const uint64_t published = newest - startSequence;
    state.counters["frames"] = double(published);
    // Seconds per published frame (shown with an SI prefix: "u" is microseconds).
    state.counters["per_frame"] =
        benchmark::Counter(double(published), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (auto &s : subscribers)
        hub.unsubscribe(*s);
    hub.setSource(nullptr);
}
BENCHMARK(BM_HubPublishAndCollect)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_FrameMemcpy(benchmark::State &state)
{
    const std::vector<Image> *frames = Bench::desktopFramesOrSkip(state, 1);
    if (!frames)
        return;
    const Image &from = (*frames)[0];
    std::vector<uint8_t> to(from.byteCount());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.byteCount());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(from.byteCount()));
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

} // namespace
BENCHMARK_MAIN();
