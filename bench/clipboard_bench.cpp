// A client's text onto the PC clipboard: WinClip::setText of an 8 MiB text of short lines (line ends,
// UTF-16, the global block and the simulated clipboard's own write), beside one memcpy of 8 MiB in
// the same run. And the stop behind eight such texts, which is what a SIGTERM waits for.
#include "server/platform/windows/WinClip.h"

#include "support/BenchMachine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Vymora;

namespace {

constexpr size_t TextBytes = size_t(8) << 20;

std::string clientText()
{
    std::string text;
    text.reserve(TextBytes);
    for (int n = 0; text.size() + 40 < TextBytes; ++n)
        text += "frame " + std::to_string(n) + " encode 3.2 ms send 1.1 ms\n";
    text.resize(TextBytes, 'x');
    return text;
}

void BM_TextMemcpy(benchmark::State &state)
{
    const std::string text = clientText();
    std::string copy(text.size(), '\0');
    for (auto _ : state) {
        std::memcpy(&copy[0], text.data(), text.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TextBytes));
}

void BM_ClipSetText(benchmark::State &state)
{
    Bench::BenchMachine machine(64, 64, std::vector<uint8_t>(64 * 64 * 4, 0));
    WinClip clip;
    const std::string text = clientText();
    for (auto _ : state)
        benchmark::DoNotOptimize(clip.setText(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TextBytes));
}

// Eight sessions hand in their texts at once and the stop follows at once: the time from stop() until
// every caller has returned, at most one write and the conversions under way.
void BM_ClipStopBehindEightTexts(benchmark::State &state)
{
    Bench::BenchMachine machine(64, 64, std::vector<uint8_t>(64 * 64 * 4, 0));
    const std::string text = clientText();
    for (auto _ : state) {
        WinClip clip;
        clip.start();
        std::vector<std::thread> sessions;
        for (int n = 0; n < 8; ++n)
            sessions.emplace_back([&] { clip.setText(text); });
        const auto stopAt = std::chrono::steady_clock::now();
        clip.stop();
        for (std::thread &session : sessions)
            session.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count());
    }
}

} // namespace

BENCHMARK(BM_TextMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipSetText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipStopBehindEightTexts)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
