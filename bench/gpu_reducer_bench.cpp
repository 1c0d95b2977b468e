// The GPU reducer's CPU side: the CPU scaler it stands in for beside the platform layer's scalar
// emulation of the reduction shader on the same plan (the scaler should be at least 3x faster), and
// the readback of one finished 1584 x 1184 result beside a plain copy of those bytes (within 1.2x).
#include "server/base/PixelFormat.h"
#include "server/platform/windows/CaptureFit.h"
#include "server/platform/windows/CpuScaler.h"
#include "server/platform/windows/GpuReducer.h"
#include "winapi.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace Vymora;

namespace {

constexpr int32_t TargetW = 1584;
constexpr int32_t TargetH = 1184;

std::vector<uint8_t> pictureOf(int32_t width, int32_t height)
{
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = i % 4 == 3 ? 255 : uint8_t(i * 37 + (i >> 9) * 11);
    return pixels;
}

// A device, a texture holding a picture and a reducer that has its shader.
struct GpuSetup {
    ID3D11Device *device = nullptr;
    ID3D11DeviceContext *context = nullptr;
    ID3D11Texture2D *texture = nullptr;
    GpuReducer reducer;
    bool ready = false;

    GpuSetup(int32_t width, int32_t height)
    {
        if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                     &device, nullptr, &context)))
            return;
        const std::vector<uint8_t> pixels = pictureOf(width, height);
        const D3D11_TEXTURE2D_DESC desc{UINT(width), UINT(height),        1, 1, DXGI_FORMAT_B8G8R8A8_UNORM,
                                        {1, 0},      D3D11_USAGE_DEFAULT, 0, 0, 0};
        const D3D11_SUBRESOURCE_DATA initial{pixels.data(), UINT(width) * 4, 0};
        if (FAILED(device->CreateTexture2D(&desc, &initial, &texture)) || !reducer.init(device, context))
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(ready = reducer.ensureReady()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~GpuSetup()
    {
        reducer.release();
        if (texture)
            texture->Release();
        if (context)
            context->Release();
        if (device)
            device->Release();
    }
};

void BM_ScaleOnCpu(benchmark::State &state)
{
    const int32_t width = int32_t(state.range(0));
    const int32_t height = int32_t(state.range(1));
    const std::vector<uint8_t> pixels = pictureOf(width, height);
    CpuScaler scaler;
    Image out;
    out.allocate(TargetW, TargetH, nativePixelFormat());
    for (auto _ : state)
        benchmark::DoNotOptimize(scaler.scaleOnCpu(pixels.data(), width, height, out));
}
BENCHMARK(BM_ScaleOnCpu)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMillisecond);

// One dispatch and its readback per iteration: nearly all of it is the scalar emulation of the shader.
void BM_EmulatedShader(benchmark::State &state)
{
    const int32_t width = int32_t(state.range(0));
    const int32_t height = int32_t(state.range(1));
    GpuSetup gpu(width, height);
    if (!gpu.ready) {
        state.SkipWithError("the reducer did not become ready");
        return;
    }
    const FitPlan plan = CaptureFit::fit(width, height, TargetW, TargetH);
    Image out;
    for (auto _ : state) {
        gpu.reducer.dispatch(gpu.texture, plan);
        benchmark::DoNotOptimize(gpu.reducer.readBack(out));
    }
}
BENCHMARK(BM_EmulatedShader)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMillisecond);

void BM_ReadBackFinished(benchmark::State &state)
{
    GpuSetup gpu(TargetW / 2, TargetH / 2);
    if (!gpu.ready) {
        state.SkipWithError("the reducer did not become ready");
        return;
    }
    const FitPlan plan = CaptureFit::fit(TargetW / 2, TargetH / 2, TargetW, TargetH);
    Image out;
    out.allocate(TargetW, TargetH, nativePixelFormat());
    for (auto _ : state) {
        state.PauseTiming();
        gpu.reducer.dispatch(gpu.texture, plan);
        state.ResumeTiming();
        benchmark::DoNotOptimize(gpu.reducer.readBack(out));
    }
}
BENCHMARK(BM_ReadBackFinished)->Unit(benchmark::kMicrosecond);

void BM_ReadBackMemcpy(benchmark::State &state)
{
    const std::vector<uint8_t> from(size_t(TargetW) * TargetH * 4, 7);
    std::vector<uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
}
BENCHMARK(BM_ReadBackMemcpy)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
