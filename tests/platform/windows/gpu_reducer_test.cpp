// The GPU reducer on the stand-in's Direct3D 11, whose dispatch of the reduction shader runs a CPU
// routine written apart from the product's scaler: both must give the same bytes; and the reducer's
// messages, fall-backs and readback ring.
#include "tests/support/Wait.h"
#include "winshim/support/ScopedMachine.h"

#include "server/base/PixelFormat.h"
#include "server/platform/windows/CaptureFit.h"
#include "server/platform/windows/CpuScaler.h"
#include "server/platform/windows/GpuReducer.h"
#include "winapi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Vymora;
using winshim::Json;

namespace {

struct Gpu {
    ID3D11Device *device = nullptr;
    ID3D11DeviceContext *context = nullptr;
    Gpu()
    {
        EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                    &device, nullptr, &context),
                  S_OK);
    }
    ~Gpu()
    {
        if (context)
            context->Release();
        if (device)
            device->Release();
    }
    Gpu(const Gpu &) = delete;
    Gpu &operator=(const Gpu &) = delete;
};

// A texture as a capture backend hands it out, holding pixels (rows tightly packed).
struct Texture {
    ID3D11Texture2D *texture = nullptr;
    Texture(ID3D11Device *device, int32_t width, int32_t height, DXGI_FORMAT format, const std::vector<uint8_t> &pixels)
    {
        const D3D11_TEXTURE2D_DESC desc{UINT(width), UINT(height), 1, 1, format, {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0};
        const UINT bpp = format == DXGI_FORMAT_R16G16B16A16_FLOAT ? 8 : 4;
        const D3D11_SUBRESOURCE_DATA initial{pixels.data(), UINT(width) * bpp, 0};
        EXPECT_EQ(device->CreateTexture2D(&desc, pixels.empty() ? nullptr : &initial, &texture), S_OK);
    }
    ~Texture()
    {
        if (texture)
            texture->Release();
    }
    Texture(const Texture &) = delete;
    Texture &operator=(const Texture &) = delete;
};

std::vector<uint8_t> randomPicture(int32_t width, int32_t height, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    for (uint8_t &b : pixels)
        b = uint8_t(random());
    // A desktop is opaque: the copying fits keep the source's alpha, the scaling ones write 255.
    for (size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255;
    return pixels;
}

// Waits for the shared background compile, which the first frames never wait for.
bool becomesReady(GpuReducer &reducer)
{
    return waitUntil([&] { return reducer.ensureReady(); });
}

int32_t readWhenDone(GpuReducer &reducer, Image &out)
{
    int32_t answer = GpuReducer::NotFinished;
    const auto deadline = std::chrono::steady_clock::now() + kWaitCeiling;
    while ((answer = reducer.readBack(out)) == GpuReducer::NotFinished && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return answer;
}

} // namespace

TEST(GpuReducer, GivesTheCpuScalersBytesForEveryKindOfFit)
{
    ScopedMachine machine;
    Gpu gpu;
    GpuReducer reducer;
    ASSERT_TRUE(reducer.init(gpu.device, gpu.context));
    ASSERT_TRUE(becomesReady(reducer));
    CpuScaler scaler;
    struct Case {
        int32_t sw, sh, dw, dh;
    } cases[] = {
        {37, 23, 37, 23},   // keep
        {19, 13, 38, 26},   // double
        {50, 41, 40, 30},   // crop
        {83, 61, 40, 30},   // shrink on both axes
        {97, 20, 40, 30},   // shrink, letterbox top and bottom
        {20, 97, 40, 30},   // shrink, letterbox left and right
        {13, 9, 40, 30},    // enlarge
        {31, 7, 40, 30},    // enlarge, odd sizes
        {64, 5, 20, 30},    // shrink one axis, enlarge the other
        {7, 64, 30, 20},
        {1, 1, 9, 5},
        {1600, 1200, 1584, 1184},
        {1280, 720, 1584, 1184},
        {1920, 1080, 1584, 1184},
    };
    uint32_t seed = 1;
    for (DXGI_FORMAT format : {DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " + std::to_string(c.dw) + "x" +
                         std::to_string(c.dh));
            const std::vector<uint8_t> picture = randomPicture(c.sw, c.sh, seed++);
            Image cpu;
            cpu.allocate(c.dw, c.dh, nativePixelFormat());
            ASSERT_TRUE(scaler.scaleOnCpu(picture.data(), c.sw, c.sh, cpu));
            Texture texture(gpu.device, c.sw, c.sh, format, picture);
            ASSERT_TRUE(reducer.dispatch(texture.texture, CaptureFit::fit(c.sw, c.sh, c.dw, c.dh)));
            Image reduced;
            ASSERT_EQ(readWhenDone(reducer, reduced), GpuReducer::Delivered);
            ASSERT_EQ(reduced.width, c.dw);
            ASSERT_EQ(reduced.height, c.dh);
            ASSERT_EQ(0, std::memcmp(reduced.data(), cpu.data(), cpu.byteCount()));

            const FitPlan plan = CaptureFit::fit(c.sw, c.sh, c.dw, c.dh);
            for (int32_t y = 0; y < c.dh; ++y) {
                for (int32_t x = 0; x < c.dw; ++x) {
                    const bool inside = x >= plan.contentX && x < plan.contentX + plan.contentWidth &&
                                        y >= plan.contentY && y < plan.contentY + plan.contentHeight;
                    const uint8_t *p = reduced.row(y) + size_t(x) * 4;
                    if (inside)
                        ASSERT_EQ(p[3], 255) << x << "," << y;
                    else
                        ASSERT_EQ(p[0] | p[1] | p[2] | p[3], 0) << x << "," << y;
                }
            }
        }
    }
}

TEST(GpuReducer, ReadsRgbaTexturesInTheNativeByteOrder)
{
    ScopedMachine machine;
    Gpu gpu;
    GpuReducer reducer;
    ASSERT_TRUE(reducer.init(gpu.device, gpu.context));
    ASSERT_TRUE(becomesReady(reducer));
    std::vector<uint8_t> rgba = randomPicture(21, 17, 5);
    std::vector<uint8_t> bgra = rgba;
    for (size_t i = 0; i < bgra.size(); i += 4)
        std::swap(bgra[i], bgra[i + 2]);
    CpuScaler scaler;
    Image cpu;
    cpu.allocate(40, 30, nativePixelFormat());
    ASSERT_TRUE(scaler.scaleOnCpu(bgra.data(), 21, 17, cpu));
    Texture texture(gpu.device, 21, 17, DXGI_FORMAT_R8G8B8A8_UNORM, rgba);
    ASSERT_TRUE(reducer.dispatch(texture.texture, CaptureFit::fit(21, 17, 40, 30)));
    Image reduced;
    ASSERT_EQ(readWhenDone(reducer, reduced), GpuReducer::Delivered);
    EXPECT_EQ(0, std::memcmp(reduced.data(), cpu.data(), cpu.byteCount()));
}

TEST(GpuReducer, TheRingRefusesAFifthResultAndReadBackDeliversTheNewestFinished)
{
    ScopedMachine machine(winshim::dumpJson(Json{{"gpu", {{"completionCalls", 3}}}}));
    Gpu gpu;
    GpuReducer reducer;
    ASSERT_TRUE(reducer.init(gpu.device, gpu.context));
    ASSERT_TRUE(becomesReady(reducer));
    Image reduced;
    EXPECT_EQ(reducer.readBack(reduced), GpuReducer::NothingPending);
    std::vector<std::vector<uint8_t>> pictures;
    for (uint32_t i = 0; i < 5; ++i)
        pictures.push_back(randomPicture(16, 12, 100 + i));
    for (int i = 0; i < GpuReducer::RingSize; ++i) {
        Texture texture(gpu.device, 16, 12, DXGI_FORMAT_B8G8R8A8_UNORM, pictures[size_t(i)]);
        ASSERT_TRUE(reducer.dispatch(texture.texture, CaptureFit::fit(16, 12, 16, 12)));
    }
    Texture fifth(gpu.device, 16, 12, DXGI_FORMAT_B8G8R8A8_UNORM, pictures[4]);
    EXPECT_FALSE(reducer.dispatch(fifth.texture, CaptureFit::fit(16, 12, 16, 12)));
    EXPECT_EQ(reducer.inFlightCount(), 4);

    // Every slot needs three more asks; the newest is read and the older three go unread.
    ASSERT_EQ(readWhenDone(reducer, reduced), GpuReducer::Delivered);
    EXPECT_EQ(reducer.inFlightCount(), 0);
    for (size_t i = 0; i < 16 * 12; ++i) {
        ASSERT_EQ(std::memcmp(reduced.data() + i * 4, pictures[3].data() + i * 4, 3), 0) << i;
        ASSERT_EQ(reduced.data()[i * 4 + 3], 255);
    }
    EXPECT_EQ(reducer.readBack(reduced), GpuReducer::NothingPending);
    EXPECT_TRUE(reducer.dispatch(fifth.texture, CaptureFit::fit(16, 12, 16, 12)));
    reducer.retirePending();
    EXPECT_EQ(reducer.readBack(reduced), GpuReducer::NothingPending);
}

TEST(GpuReducer, RefusesHalfFloatTexturesAndUnusablePlans)
{
    ScopedMachine machine;
    Gpu gpu;
    GpuReducer reducer;
    ASSERT_TRUE(reducer.init(gpu.device, gpu.context));
    ASSERT_TRUE(becomesReady(reducer));
    Texture half(gpu.device, 16, 12, DXGI_FORMAT_R16G16B16A16_FLOAT, {});
    EXPECT_FALSE(reducer.dispatch(half.texture, CaptureFit::fit(16, 12, 8, 6)));
    Texture plain(gpu.device, 16, 12, DXGI_FORMAT_B8G8R8A8_UNORM, {});
    EXPECT_FALSE(reducer.dispatch(plain.texture, FitPlan{}));
    EXPECT_FALSE(reducer.dispatch(nullptr, CaptureFit::fit(16, 12, 8, 6)));
    EXPECT_EQ(reducer.inFlightCount(), 0);
}

TEST(GpuReducer, ObjectsThatCannotBeMadeRefuseTheDispatchAndTheNextOneWorks)
{
    ScopedMachine machine;
    Gpu gpu;
    GpuReducer reducer;
    ASSERT_TRUE(reducer.init(gpu.device, gpu.context));
    ASSERT_TRUE(becomesReady(reducer));
    Texture plain(gpu.device, 16, 12, DXGI_FORMAT_B8G8R8A8_UNORM, randomPicture(16, 12, 3));
    for (const char *api : {"CreateTexture2D", "CreateShaderResourceView", "CreateBuffer", "CreateUnorderedAccessView",
                            "CreateQuery", "Map"}) {
        GpuReducer fresh;
        ASSERT_TRUE(fresh.init(gpu.device, gpu.context));
        ASSERT_TRUE(becomesReady(fresh));
        machine.setFault(api, {{"result", E_OUTOFMEMORY}, {"times", 1}});
        EXPECT_FALSE(fresh.dispatch(plain.texture, CaptureFit::fit(16, 12, 8, 6))) << api;
        EXPECT_TRUE(fresh.dispatch(plain.texture, CaptureFit::fit(16, 12, 8, 6))) << api;
    }
}

TEST(GpuReducerMessages, EachUnusableGpuSaysWhyAndStaysOff)
{
    {
        ScopedMachine machine(winshim::dumpJson(Json{{"d3d11Devices", {{"hardware", {{"featureLevel", D3D_FEATURE_LEVEL_10_1}}}}}}));
        Gpu gpu;
        GpuReducer reducer;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(reducer.init(gpu.device, gpu.context));
        EXPECT_NE(testing::internal::GetCapturedStdout().find("GPU below feature level 11: scaling on the CPU"),
                  std::string::npos);
        EXPECT_FALSE(reducer.ensureReady());
    }
    {
        ScopedMachine machine;
        machine.setFault("D3DCompile", {{"missing", true}});
        Gpu gpu;
        GpuReducer reducer;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(reducer.init(gpu.device, gpu.context));
        EXPECT_NE(testing::internal::GetCapturedStdout().find(
                      "no d3dcompiler: GPU reduction unavailable, scaling on the CPU"),
                  std::string::npos);
        EXPECT_FALSE(reducer.ensureReady());
    }
    struct Case {
        const char *api;
        const char *line;
    } cases[] = {
        {"CreateComputeShader", "CreateComputeShader failed: 0x8007000e"},
        {"CreateBuffer", "reduction constant buffer failed"},
    };
    for (const Case &c : cases) {
        ScopedMachine machine;
        Gpu gpu;
        GpuReducer warm;
        ASSERT_TRUE(warm.init(gpu.device, gpu.context));
        ASSERT_TRUE(becomesReady(warm));
        GpuReducer reducer;
        ASSERT_TRUE(reducer.init(gpu.device, gpu.context));
        machine.setFault(c.api, {{"result", E_OUTOFMEMORY}, {"times", 1}});
        testing::internal::CaptureStderr();
        EXPECT_FALSE(reducer.ensureReady());
        EXPECT_NE(testing::internal::GetCapturedStderr().find(c.line), std::string::npos) << c.api;
        EXPECT_FALSE(reducer.ensureReady()) << c.api;
        ASSERT_TRUE(reducer.init(gpu.device, gpu.context));
        EXPECT_TRUE(reducer.ensureReady()) << c.api;
    }
}

TEST(GpuReducerMessages, ACompileErrorPrintsItsMessageOrItsCode)
{
    ScopedMachine machine;
    machine.setFault("D3DCompile", {{"result", E_FAIL}, {"message", "error X3000: syntax error"}, {"times", 1}});
    testing::internal::CaptureStderr();
    EXPECT_TRUE(GpuReducer::compileReductionShader().empty());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("reduction shader did not compile: error X3000: syntax error"),
              std::string::npos);
    machine.setFault("D3DCompile", {{"result", E_OUTOFMEMORY}, {"times", 1}});
    testing::internal::CaptureStderr();
    EXPECT_TRUE(GpuReducer::compileReductionShader().empty());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("reduction shader did not compile: 0x8007000e"),
              std::string::npos);
    EXPECT_FALSE(GpuReducer::compileReductionShader().empty());
}
