// The capture plugin's share of a GDI cycle with pre-scaled frames: a 1920 x 1080 display letterboxed
// to 1584 x 1184 by the backend while it copies, wrapped in place by the plugin, compared for damage and
// handed out. Beside one memcpy of a 1584 x 1184 frame in the same run.
#include "server/base/ServerConfig.h"
#include "server/platform/windows/CaptureSourceChooser.h"

#include "support/CaptureCycles.h"
#include "support/MemorySource.h"
#include "support/FrameMemcpy.h"
#include "support/RandomBytes.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Vymora;

namespace {

constexpr int32_t TargetWidth = 1584;
constexpr int32_t TargetHeight = 1184;
// Where a 1920 x 1080 display lands in the target.
constexpr int32_t ContentTop = 146;
constexpr int32_t ContentHeight = 891;

enum class Change { Content, Window };

// Two pre-scaled letterbox pictures, as the GDI backend copies them into its DIB, whose content differs
// wholly or only in a 400 x 300 window.
std::vector<std::vector<uint8_t>> letterboxPictures(Change change)
{
    const size_t rowBytes = size_t(TargetWidth) * 4;
    std::vector<std::vector<uint8_t>> pictures(2, std::vector<uint8_t>(rowBytes * TargetHeight, 0));
    const std::vector<uint8_t> content = Bench::randomBytes(rowBytes * ContentHeight, 1);
    std::memcpy(pictures[0].data() + rowBytes * ContentTop, content.data(), content.size());
    pictures[1] = pictures[0];
    const int32_t left = change == Change::Window ? 600 : 0;
    const int32_t top = change == Change::Window ? ContentTop + 200 : ContentTop;
    const int32_t width = change == Change::Window ? 400 : TargetWidth;
    const int32_t height = change == Change::Window ? 300 : ContentHeight;
    const std::vector<uint8_t> other = Bench::randomBytes(size_t(width) * size_t(height) * 4, 2);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(pictures[1].data() + rowBytes * size_t(top + y) + size_t(left) * 4,
                    other.data() + size_t(y) * size_t(width) * 4, size_t(width) * 4);
    return pictures;
}

void BM_GdiFrameMemcpy(benchmark::State &state)
{
    Bench::copyFrames(state, TargetWidth, TargetHeight);
}

template <Change C> void BM_GdiLetterboxCycle(benchmark::State &state)
{
    ServerConfig &config = serverConfig();
    config.hideCaptureCursor = true;
    config.virtualCursor = false;
    config.resize.store({TargetWidth, TargetHeight});
    setCaptureSourceMaker([] {
        auto source = std::make_unique<Bench::MemorySource>(TargetWidth, TargetHeight, letterboxPictures(C));
        source->preScaledFrom(1920, 1080);
        return source;
    });
    Bench::timeCaptureCycles(state);
    setCaptureSourceMaker({});
    config.resize.store({0, 0});
}

} // namespace

BENCHMARK(BM_GdiFrameMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_GdiLetterboxCycle, Change::Content)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_GdiLetterboxCycle, Change::Window)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
