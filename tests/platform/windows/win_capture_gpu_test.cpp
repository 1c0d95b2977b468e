// The capture plugin's GPU path over the Desktop Duplication backend: with a resize target, frames are
// reduced by the stand-in's emulated shader and must equal what the CPU scaler makes of the monitor's
// picture; refused dispatches and slow results still bring every change, also to an idle desktop.
#include "server/base/CaptureTarget.h"
#include "server/base/DamageRegion.h"
#include "server/base/PixelFormat.h"
#include "server/base/ServerConfig.h"
#include "server/platform/windows/CaptureSourceChooser.h"
#include "server/platform/windows/CpuScaler.h"
#include "server/platform/windows/WinCapture.h"
#include "tests/platform/windows/support/SourceFrames.h"
#include "winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Vymora;
using winshim::Json;

namespace {

using sourcetest::H;
using sourcetest::W;
constexpr int TargetW = 40;
constexpr int TargetH = 30;

std::vector<uint8_t> opaquePicture(int seed)
{
    std::vector<uint8_t> bytes(size_t(W) * H * 4);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = i % 4 == 3 ? 255 : uint8_t(i * 7 + size_t(seed) * 31 + i / 251);
    return bytes;
}

std::vector<uint8_t> scaledOnCpu(const std::vector<uint8_t> &pixels, int width = TargetW, int height = TargetH)
{
    CpuScaler scaler;
    Image out;
    out.allocate(width, height, nativePixelFormat());
    scaler.scaleOnCpu(pixels.data(), W, H, out);
    return std::vector<uint8_t>(out.data(), out.data() + out.byteCount());
}

class WinCaptureGpuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = serverConfig();
        savedTarget = currentCaptureTarget();
        currentCaptureTarget() = CaptureTarget();
        setCaptureSourceMaker({});
        serverConfig().captureBackend = 0;
        serverConfig().hardwareDirtyRects = true;
        serverConfig().hideCaptureCursor = true;
        serverConfig().virtualCursor = false;
        serverConfig().resize.store({TargetW, TargetH});
    }

    void TearDown() override
    {
        capture.reset();
        serverConfig() = saved;
        currentCaptureTarget() = savedTarget;
    }

    // Starts on a monitor showing opaquePicture(1) and returns what the plugin printed.
    std::string start()
    {
        Json m = ScopedMachine::monitor("\\\\.\\DISPLAY1", 0, 0, W, H);
        m["primary"] = true;
        m["format"] = 87;
        m["framebuffer"] = "display1.raw";
        machine.setMonitors(Json::array({m}), {opaquePicture(1)});
        capture = std::make_unique<WinCapture>();
        testing::internal::CaptureStdout();
        EXPECT_TRUE(capture->start());
        return testing::internal::GetCapturedStdout();
    }

    // Runs capture cycles as the capture hub does until the handed-out picture equals want.
    bool cyclesUntil(const std::vector<uint8_t> &want, std::string *printed = nullptr)
    {
        testing::internal::CaptureStdout();
        bool seen = false;
        for (int i = 0; i < 200 && !seen; ++i) {
            DamageRegion damage;
            capture->takeDamage(damage);
            Image img;
            seen = capture->grabFrame(img) && std::vector<uint8_t>(img.data(), img.data() + img.byteCount()) == want;
            if (!seen)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::string out = testing::internal::GetCapturedStdout();
        if (printed)
            *printed += out;
        return seen;
    }

    // Shows each picture in turn, each once the previous one arrived, and checks every one arrives.
    void showsEach(std::initializer_list<int> seeds, std::string *printed)
    {
        for (int seed : seeds) {
            machine.present(0, opaquePicture(seed), Json::array({{0, 0, W, H}}));
            EXPECT_TRUE(cyclesUntil(scaledOnCpu(opaquePicture(seed)), printed)) << seed;
        }
    }

    ScopedMachine machine;
    ServerConfig saved;
    CaptureTarget savedTarget;
    std::unique_ptr<WinCapture> capture;
};

} // namespace

TEST_F(WinCaptureGpuTest, BothPathsGiveTheCpuScalersBytes)
{
    std::string printed = start();
    EXPECT_TRUE(cyclesUntil(scaledOnCpu(opaquePicture(1)), &printed));
    showsEach({2, 3, 4}, &printed);
    EXPECT_NE(printed.find("GPU reduction ready"), std::string::npos);
}

TEST_F(WinCaptureGpuTest, WithoutTheCompilerEveryFrameIsScaledOnTheCpu)
{
    machine.setFault("D3DCompile", {{"missing", true}});
    std::string printed = start();
    EXPECT_NE(printed.find("no d3dcompiler: GPU reduction unavailable, scaling on the CPU"), std::string::npos);
    EXPECT_TRUE(cyclesUntil(scaledOnCpu(opaquePicture(1)), &printed));
    showsEach({2, 3}, &printed);
    EXPECT_EQ(printed.find("GPU reduction ready"), std::string::npos);
}

TEST_F(WinCaptureGpuTest, AGpuBelowLevel11LeavesCaptureOnTheCpu)
{
    machine.edit([](Json &m) { m["d3d11Devices"] = {{"hardware", {{"featureLevel", D3D_FEATURE_LEVEL_10_1}}}}; });
    std::string printed = start();
    EXPECT_NE(printed.find("GPU below feature level 11: scaling on the CPU"), std::string::npos);
    EXPECT_TRUE(cyclesUntil(scaledOnCpu(opaquePicture(1)), &printed));
    showsEach({2}, &printed);
}

TEST_F(WinCaptureGpuTest, RefusedDispatchesTakeTheStagingPathInTheSameCycle)
{
    std::string printed = start();
    EXPECT_TRUE(cyclesUntil(scaledOnCpu(opaquePicture(1)), &printed));
    showsEach({2}, &printed);
    machine.setFault("CreateUnorderedAccessView", {{"result", E_OUTOFMEMORY}});
    machine.setFault("CreateQuery", {{"result", E_OUTOFMEMORY}});
    showsEach({3, 4, 5}, &printed);
}

TEST_F(WinCaptureGpuTest, WithTheRingFullAFrameStillArrivesThroughStaging)
{
    std::string printed = start();
    EXPECT_TRUE(cyclesUntil(scaledOnCpu(opaquePicture(1)), &printed));
    showsEach({2}, &printed);
    // Nothing the GPU does finishes any more: four frames fill the ring, the fifth is refused.
    machine.edit([](Json &m) { m["gpu"] = {{"completionMs", 600000}}; });
    for (int seed = 3; seed < 7; ++seed) {
        machine.present(0, opaquePicture(seed), Json::array({{0, 0, W, H}}));
        EXPECT_FALSE(cyclesUntil(scaledOnCpu(opaquePicture(seed)))) << seed;
    }
    machine.present(0, opaquePicture(7), Json::array({{0, 0, W, H}}));
    EXPECT_TRUE(cyclesUntil(scaledOnCpu(opaquePicture(7))));
}

TEST_F(WinCaptureGpuTest, SlowResultsStillBringTheLastPictureToAnIdleDesktop)
{
    std::string printed = start();
    EXPECT_TRUE(cyclesUntil(scaledOnCpu(opaquePicture(1)), &printed));
    showsEach({2}, &printed);
    machine.edit([](Json &m) { m["gpu"] = {{"completionCalls", 5}, {"completionMs", 20}}; });
    for (int seed = 3; seed < 6; ++seed)
        machine.present(0, opaquePicture(seed), Json::array({{0, 0, W, H}}));
    EXPECT_TRUE(cyclesUntil(scaledOnCpu(opaquePicture(5))));
    // The last present, once it arrived, stays: nothing older replaces it.
    for (int i = 0; i < 20; ++i) {
        DamageRegion damage;
        capture->takeDamage(damage);
        Image img;
        capture->grabFrame(img);
        ASSERT_EQ(std::vector<uint8_t>(img.data(), img.data() + img.byteCount()), scaledOnCpu(opaquePicture(5)));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The tablet turned: a new target while nothing on the desktop changes. Only the old fit was read back
// from the GPU, so the plugin must have the whole picture again rather than wait for a change.
TEST_F(WinCaptureGpuTest, ANewTargetOnAStillDesktopIsFittedAgain)
{
    std::string printed = start();
    ASSERT_TRUE(cyclesUntil(scaledOnCpu(opaquePicture(1)), &printed));
    for (const auto &[width, height] : {std::pair{TargetH, TargetW}, std::pair{TargetW, TargetH}}) {
        testing::internal::CaptureStdout();
        EXPECT_TRUE(capture->setResize(width, height));
        printed += testing::internal::GetCapturedStdout();
        EXPECT_FALSE(capture->canWait()) << "a picture of the old fit is not waited on";
        EXPECT_TRUE(cyclesUntil(scaledOnCpu(opaquePicture(1), width, height), &printed))
            << width << "x" << height << printed;
    }
}
