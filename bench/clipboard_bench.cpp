// A client's text onto the PC clipboard: WinClip::setText of an 8 MiB text of short lines (line ends,
// UTF-16, the global block and the simulated clipboard's own write), beside one memcpy of 8 MiB in
// the same run. The stop behind eight such texts, which is what a SIGTERM waits for. And the memory
// forty sessions' 1 MiB texts take while they convert at once, beside the texts' own size.
#include "server/platform/windows/WinClip.h"

#include "support/BenchMachine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace Vymora;

namespace {

constexpr size_t TextBytes = size_t(8) << 20;
constexpr size_t SessionTextBytes = size_t(1) << 20;
constexpr int Sessions = 40;

std::string clientText(size_t bytes = TextBytes)
{
    std::string text;
    text.reserve(bytes);
    for (int n = 0; text.size() + 40 < bytes; ++n)
        text += "frame " + std::to_string(n) + " encode 3.2 ms send 1.1 ms\n";
    text.resize(bytes, 'x');
    return text;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
double statusKiB(const std::string &field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stod(line.substr(field.size() + 1));
    return 0;
}

// Starts the resident peak (VmHWM) over from the resident size now.
void resetResidentPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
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

// The growth of the resident peak while forty sessions hand in their texts at once, in MiB per text,
// beside the text's own 1 MiB: what each session's conversions hold on top of the text it was given.
void BM_ClipFortyTextsPeakMemory(benchmark::State &state)
{
    Bench::BenchMachine machine(64, 64, std::vector<uint8_t>(64 * 64 * 4, 0));
    const std::string text = clientText(SessionTextBytes);
    WinClip clip;
    clip.setText(text);
    double worstKiB = 0;
    for (auto _ : state) {
        resetResidentPeak();
        const double before = statusKiB("VmRSS");
        std::vector<std::thread> sessions;
        for (int n = 0; n < Sessions; ++n)
            sessions.emplace_back([&] { clip.setText(text); });
        for (std::thread &session : sessions)
            session.join();
        worstKiB = std::max(worstKiB, statusKiB("VmHWM") - before);
    }
    state.counters["text_MiB"] = double(SessionTextBytes) / double(1 << 20);
    state.counters["peak_MiB_per_text"] = worstKiB / 1024.0 / Sessions;
}

} // namespace

BENCHMARK(BM_TextMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipSetText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipStopBehindEightTexts)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipFortyTextsPeakMemory)->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
