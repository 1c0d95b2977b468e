/*
 * Runs the capture plugin against a scripted source and checks the damage it reports and the
 * picture it hands out. A test queues steps, each a CPU picture, a texture or an empty answer,
 * then starts the capture, which takes the first step; later cycles take one step per damage()
 * call, and handOut() reads the resulting picture. Steps may be added while the capture runs. Many
 * scripts deliberately claim less change than the pixels hold, so the bytes show which path was
 * taken. Expected pictures come from the scalar kernels or the capture's own CPU scaler. Server
 * settings are global, so the fixture saves and restores them around every test.
 */
#include "server/base/PixelFormat.h"
#include "server/base/ServerConfig.h"
#include "server/kernels/ChannelOrder.h"
#include "server/kernels/Rotation.h"
#include "server/kernels/ToneMapping.h"
#include "server/platform/windows/CaptureSourceChooser.h"
#include "server/platform/windows/GpuReducer.h"
#include "server/platform/windows/WinCapture.h"
#include "server/trace/FlightRecorder.h"
#include "tests/platform/windows/support/ScriptedCaptureSource.h"
#include "tests/platform/windows/support/SourceFrames.h"
#include "tests/support/Wait.h"
#include "winshim/support/ScopedMachine.h"

#include "winapi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace Vymora;

namespace {

// Passed as the grab's format. Half takes 8 bytes a texel in textureStep, the other two take 4.
constexpr uint32_t Bgra = 87;
constexpr uint32_t Rgba = 28;
constexpr uint32_t Half = 10;

using sourcetest::patternOf;

// Maps rotation 1, 2, 3, 4 to 0, 1, 2, 3 quarter turns; a value outside that range counts as
// upright.
int quarterTurnsOf(uint32_t rotation)
{
    return rotation >= 2 && rotation <= 4 ? int(rotation - 1) : 0;
}

// One or three quarter turns exchange width and height; a half turn keeps them.
bool swapsSides(uint32_t rotation)
{
    return rotation == 2 || rotation == 4;
}

// Builds the expected upright picture with the scalar rotation kernel. The input may have padded
// rows, but the result is tight: a 6x4 picture with rotation 2 becomes 4 wide, so its rows are 16
// bytes. The byte total is the same either way, which is why the buffer can be sized from the
// unturned sides.
std::vector<uint8_t> uprightOf(const std::vector<uint8_t> &bgra, int32_t width, int32_t height, uint64_t rowBytes,
                               uint32_t rotation)
{
    const int32_t uprightWidth = swapsSides(rotation) ? height : width;
    std::vector<uint8_t> out(uint64_t(width) * uint64_t(height) * 4);
    PixelKernels::scalar::rotateCopy32(bgra.data(), width, height, rowBytes, quarterTurnsOf(rotation), out.data(),
                                    uint64_t(uprightWidth) * 4);
    return out;
}

// A desktop is opaque: the graphics card's fit writes an alpha of 255 where the pattern has others.
std::vector<uint8_t> opaquePatternOf(int32_t width, int32_t height, int seed)
{
    std::vector<uint8_t> pixels = patternOf(width, height, seed);
    for (size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255;
    // The loop above starts at byte 3 and steps by 4, so only the fourth byte of a pixel is
    // overwritten and the colours stay those of patternOf.
    return pixels;
}

// Copies the bytes out, so a comparison no longer depends on how long the image's buffer lives.
std::vector<uint8_t> bytesOf(const Image &image)
{
    return std::vector<uint8_t>(image.data(), image.data() + image.byteCount());
}

// Owns the scripted source until the capture starts and takes it over. A test that loops over
// cases must call makeSource before every startCapture, and must not use a source reference once
// the capture holding that source has been replaced.
class WinCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A reference to the global settings: what is written below takes effect for the plugin at
        // once, and only the copy in saved can bring the old values back.
        ServerConfig &config = serverConfig();
        saved = config;
        // A target of 0 by 0 means no resizing, so pictures keep the source's size unless a test
        // stores another target.
        config.resize.store({0, 0});
        config.hardwareDirtyRects = true;
        config.hideCaptureCursor = true;
        config.virtualCursor = false;
        config.profile = false;
    }

    void TearDown() override
    {
        // The capture goes first, while this test's settings are still in force. The maker is
        // cleared next because its lambda holds a pointer to this fixture and would otherwise
        // outlive it.
        capture.reset();
        setCaptureSourceMaker({});
        serverConfig() = saved;
    }

    ScriptedCaptureSource &makeSource(int32_t width, int32_t height)
    {
        // Replacing prepared destroys a source that was made but never started, together with its
        // queued steps.
        prepared = std::make_unique<ScriptedCaptureSource>(width, height);
        return *prepared;
    }

    // Starts the plugin on the prepared source; the source stays reachable through the reference.
    bool startCapture()
    {
        // The lambda moves prepared out, so it can deliver one source only; a second call without
        // makeSource in between would return null.
        setCaptureSourceMaker([this] { return std::unique_ptr<ICaptureSource>(std::move(prepared)); });
        capture = std::make_unique<WinCapture>();
        return capture->start();
    }

    // A capture started on a CPU picture of that size, compared and handed out once.
    ScriptedCaptureSource &startHandedOut(int32_t width, int32_t height)
    {
        ScriptedCaptureSource &source = makeSource(width, height);
        cpuStep(source, patternOf(width, height, 1), width, height, uint64_t(width) * 4);
        EXPECT_TRUE(startCapture());
        // Start already took the only queued step. This cycle reports that first picture and
        // handOut collects it, so whatever a test queues next is judged against a picture the
        // client already holds.
        damage();
        handOut();
        return source;
    }

    // Queues a fresh frame in CPU memory. Rectangles stay unset unless the caller fills them in
    // through the returned reference, which stays good while more steps are queued because the
    // list holds pointers and not the steps themselves.
    ScriptedStep &cpuStep(ScriptedCaptureSource &source, const std::vector<uint8_t> &pixels, int32_t width,
                          int32_t height, uint64_t stride, uint32_t rotation = 1)
    {
        auto step = std::make_unique<ScriptedStep>();
        step->pixels = pixels;
        step->grab.width = width;
        step->grab.height = height;
        // The stride is in bytes and may exceed width * 4 to stand for padded rows.
        step->grab.stride = int64_t(stride);
        step->grab.rotation = rotation;
        step->grab.fresh = true;
        source.steps.push_back(std::move(step));
        return *source.steps.back();
    }

    // Queues a fresh frame as a texture on the source's device. The texels must be tightly packed:
    // the row pitch is worked out here as width times 8 for Half and width times 4 otherwise.
    ScriptedStep &textureStep(ScriptedCaptureSource &source, const std::vector<uint8_t> &texels, int32_t width,
                              int32_t height, uint32_t format, uint32_t rotation = 1)
    {
        const uint64_t texelBytes = format == Half ? 8 : 4;
        auto step = std::make_unique<ScriptedStep>();
        step->texture = source.makeTexture(width, height, format, texels.data(), uint64_t(width) * texelBytes);
        step->grab.width = width;
        step->grab.height = height;
        step->grab.format = format;
        step->grab.rotation = rotation;
        step->grab.fresh = true;
        source.steps.push_back(std::move(step));
        return *source.steps.back();
    }

    // Queues a poll that brings no frame. This also matters for the frame after it, whose
    // rectangles the capture then no longer takes on trust.
    void idleStep(ScriptedCaptureSource &source)
    {
        auto step = std::make_unique<ScriptedStep>();
        step->answer = ICaptureSource::NothingNew;
        source.steps.push_back(std::move(step));
    }

    // Runs one capture cycle, taking the next scripted step if there is one, and returns the
    // rectangles it reports. It must come before handOut for a new step to be seen.
    std::vector<Rect> damage()
    {
        DamageRegion region;
        capture->takeDamage(region);
        return region.rects;
    }

    // Uses a new image each time, so nothing from an earlier hand-out can make a wrong picture
    // look right. It expects success; a test where no picture may be served calls grabFrame
    // itself.
    std::vector<uint8_t> handOut()
    {
        Image img;
        EXPECT_TRUE(capture->grabFrame(img));
        return bytesOf(img);
    }

    // Declared first and therefore destroyed last, after the capture and any source that was never
    // started.
    ScopedMachine machine;
    ServerConfig saved;
    std::unique_ptr<ScriptedCaptureSource> prepared;
    std::unique_ptr<WinCapture> capture;
};

} // namespace

TEST_F(WinCaptureTest, CpuFramesAreTurnedUprightFromPaddedRows)
{
    const int32_t width = 6;
    const int32_t height = 4;
    // Three spare pixels a row: 36 bytes where 24 are visible. Reading the rows as tight would
    // shear the picture from the second row on.
    const uint64_t stride = uint64_t(width + 3) * 4;
    for (uint32_t rotation = 1; rotation <= 4; ++rotation) {
        const int32_t uw = swapsSides(rotation) ? height : width;
        const int32_t uh = swapsSides(rotation) ? width : height;
        ScriptedCaptureSource &source = makeSource(uw, uh);
        const std::vector<uint8_t> pixels = patternOf(width, height, int(rotation), stride);
        cpuStep(source, pixels, width, height, stride, rotation);
        ASSERT_TRUE(startCapture());
        // Read before the first damage cycle: the upright size must be known from start alone.
        int32_t sw = 0, sh = 0;
        capture->sourceSize(sw, sh);
        EXPECT_EQ(sw, uw) << rotation;
        EXPECT_EQ(sh, uh) << rotation;
        // Rect lists bottom before right, so a whole frame reads 0, 0, height, width. With
        // rotation 2 the 6x4 picture is 4 wide and 6 high, which gives {0, 0, 6, 4}.
        EXPECT_EQ(damage(), (std::vector<Rect>{{0, 0, uh, uw}})) << rotation;
        EXPECT_EQ(handOut(), uprightOf(pixels, width, height, stride, rotation)) << rotation;
    }
}

TEST_F(WinCaptureTest, TexturesBecomeNativeBytesTurnedUpright)
{
    const int32_t width = 5;
    const int32_t height = 3;
    for (const uint32_t format : {Bgra, Rgba, Half}) {
        for (uint32_t rotation = 1; rotation <= 4; ++rotation) {
            const int32_t uw = swapsSides(rotation) ? height : width;
            const int32_t uh = swapsSides(rotation) ? width : height;
            ScriptedCaptureSource &source = makeSource(uw, uh);
            // Asking for twice the height yields the 8 bytes a texel that Half needs: 5 by 6 at 4
            // bytes is 120 bytes, the same as 5 by 3 at 8.
            std::vector<uint8_t> texels = patternOf(width, height * (format == Half ? 2 : 1), int(format));
            std::vector<uint8_t> bgra(uint64_t(width) * uint64_t(height) * 4);
            if (format == Half) {
                // Halves from 0 to 1.0: sign bit clear, exponent at most 15.
                for (size_t i = 1; i < texels.size(); i += 2)
                    texels[i] &= 0x3B;
                // The last argument counts pixels: 60 bytes of output are 15 pixels. Converting
                // here and turning afterwards gives the reference for a plugin that has to do
                // both.
                PixelKernels::scalar::toneMapHalfToBgra(reinterpret_cast<const uint16_t *>(texels.data()), bgra.data(),
                                                     bgra.size() / 4);
            } else if (format == Rgba) {
                PixelKernels::swapRedBlue32(texels.data(), bgra.data(), bgra.size() / 4);
            } else {
                bgra = texels;
            }
            textureStep(source, texels, width, height, format, rotation);
            ASSERT_TRUE(startCapture());
            damage();
            EXPECT_EQ(handOut(), uprightOf(bgra, width, height, uint64_t(width) * 4, rotation))
                << "format " << format << " rotation " << rotation;
        }
    }
}

// Both pictures differ well beyond the listed rectangles, so the bytes reveal the choice: a copy
// by rectangles leaves the first picture standing outside them, a whole copy shows all of the
// second.
TEST_F(WinCaptureTest, CopiesChangedRectanglesOnlyWhenTheyArePlainlyCheaper)
{
    const int32_t width = 40;
    const int32_t height = 20;
    // Rectangles side by side, 8 pixels apart. Five of 8x10 cover 400 of the 800 pixels, exactly
    // half, which must already lead to a whole copy.
    auto row = [](int32_t count, int32_t w, int32_t h) {
        std::vector<Rect> rects;
        for (int32_t i = 0; i < count; ++i)
            rects.push_back(Rect::fromXywh(i * 8, 0, w, h));
        return rects;
    };
    // Single pixels, 40 to a row: 64 of them fill the first row and 24 places of the second. Their
    // area is tiny, so the case tests the limit on the number of rectangles and not on the area.
    auto dots = [](int32_t count) {
        std::vector<Rect> rects;
        for (int32_t i = 0; i < count; ++i)
            rects.push_back(Rect::fromXywh(i % 40, i / 40, 1, 1));
        return rects;
    };
    std::vector<Rect> justUnderHalf = row(5, 8, 10);
    // One column less on the last rectangle brings the area to 390 of 800 pixels, just inside the
    // limit.
    justUnderHalf.back().right -= 1;
    const struct {
        const char *name;
        std::vector<Rect> rects;
        uint32_t rotation;
        bool fullFrame, noNewPixels, hardwareRects, byRects;
    } cases[] = {
        {"exactly half", row(5, 8, 10), 1, false, false, true, false},
        {"slightly less than half", justUnderHalf, 1, false, false, true, true},
        {"64 rectangles", dots(64), 1, false, false, true, true},
        {"65 rectangles", dots(65), 1, false, false, true, false},
        {"turned half a turn", row(1, 8, 10), 3, false, false, true, false},
        {"whole frame flagged", row(1, 8, 10), 1, true, false, true, false},
        {"no new pixels flagged", row(1, 8, 10), 1, false, true, true, false},
        {"hardware rectangles off", row(1, 8, 10), 1, false, false, false, false},
    };
    for (const auto &c : cases) {
        ScriptedCaptureSource &source = makeSource(width, height);
        const std::vector<uint8_t> first = patternOf(width, height, 1);
        const std::vector<uint8_t> second = patternOf(width, height, 2);
        textureStep(source, first, width, height, Bgra);
        ScriptedStep &next = textureStep(source, second, width, height, Bgra, c.rotation);
        next.rects = c.rects;
        next.grab.rectsValid = true;
        next.grab.fullFrame = c.fullFrame;
        next.grab.noNewPixels = c.noNewPixels;
        serverConfig().hardwareDirtyRects = c.hardwareRects;
        ASSERT_TRUE(startCapture()) << c.name;
        // Start took the first picture, so this cycle already takes the second. No step is left
        // for the cycle after handOut, which must leave the picture as it is.
        damage();
        handOut();
        damage();
        // A half turn keeps 40x20, so the rotated case needs no other size here.
        std::vector<uint8_t> expected = uprightOf(second, width, height, uint64_t(width) * 4, c.rotation);
        if (c.byRects) {
            // Builds the mixed picture: the first one with just the listed rectangles taken from
            // the second.
            expected = first;
            for (const Rect &r : c.rects)
                for (int32_t y = r.top; y < r.bottom; ++y)
                    std::memcpy(&expected[(size_t(y) * width + size_t(r.left)) * 4],
                                &second[(size_t(y) * width + size_t(r.left)) * 4], size_t(r.width()) * 4);
        }
        EXPECT_EQ(handOut(), expected) << c.name;
    }
}

// Rectangles that miss a change would otherwise leave stale pixels for good. Frames 1 to 120 each
// claim one changed pixel at the top left while the whole picture differs; a whole copy must come
// by frame 121.
TEST_F(WinCaptureTest, CopiesTheWholeFrameAtLeastEvery121stFrame)
{
    const int32_t width = 16;
    const int32_t height = 8;
    ScriptedCaptureSource &source = makeSource(width, height);
    textureStep(source, patternOf(width, height, 0), width, height, Bgra);
    for (int i = 1; i <= 121; ++i) {
        ScriptedStep &step = textureStep(source, patternOf(width, height, i), width, height, Bgra);
        step.rects = {Rect::fromXywh(0, 0, 1, 1)};
        step.grab.rectsValid = true;
    }
    ASSERT_TRUE(startCapture());
    const std::vector<uint8_t> initial = patternOf(width, height, 0);
    for (int i = 1; i <= 121; ++i) {
        damage();
        const std::vector<uint8_t> shown = handOut();
        // The two branches differ in value category, so the conditional yields a temporary copy,
        // which the const reference keeps alive to the end of the loop body.
        const std::vector<uint8_t> &corner = i == 121 ? patternOf(width, height, i) : initial;
        // Compares the bottom right pixel, which lies outside the claimed rectangle and so changes
        // only through a whole copy.
        ASSERT_EQ(std::memcmp(&shown[shown.size() - 4], &corner[corner.size() - 4], 4), 0) << "frame " << i;
    }
}

TEST_F(WinCaptureTest, AFailedMapSkipsTheFrameAndMakesTheNextCopyWhole)
{
    const int32_t width = 16;
    const int32_t height = 8;
    ScriptedCaptureSource &source = makeSource(width, height);
    textureStep(source, patternOf(width, height, 0), width, height, Bgra);
    ASSERT_TRUE(startCapture());
    damage();
    const std::vector<uint8_t> before = handOut();
    // Both frames claim a single pixel. Once the first is lost, the second's rectangle no longer
    // covers all that changed since the last good copy.
    for (int i = 1; i <= 2; ++i) {
        ScriptedStep &step = textureStep(source, patternOf(width, height, i), width, height, Bgra);
        step.rects = {Rect::fromXywh(0, 0, 1, 1)};
        step.grab.rectsValid = true;
    }
    // Set after start, so the first picture is mapped normally, and limited to one call, so the
    // second frame gets through.
    machine.setFault("Map", {{"result", E_FAIL}, {"times", 1}});
    damage();
    // The lost frame leaves the previous picture in place, and a hand-out still succeeds.
    EXPECT_EQ(handOut(), before);
    damage();
    // All of picture 2 must appear. A copy by its one-pixel rectangle would still show picture 0
    // everywhere else.
    EXPECT_EQ(handOut(), patternOf(width, height, 2));
}

TEST_F(WinCaptureTest, AStagingTextureThatCannotBeMadeIsReportedAndCaptureGoesOn)
{
    const int32_t width = 16;
    const int32_t height = 8;
    ScriptedCaptureSource &source = makeSource(width, height);
    textureStep(source, patternOf(width, height, 0), width, height, Bgra);
    textureStep(source, patternOf(width, height, 1), width, height, Bgra);
    // The fault hits one call, and it is set after textureStep has made both source textures, so
    // it falls on the texture the plugin creates during start.
    machine.setFault("CreateTexture2D", {{"result", E_OUTOFMEMORY}, {"times", 1}});
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const bool started = startCapture();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // Asserted only after both streams were collected, so a failure here does not leave an output
    // capture open for the next test.
    ASSERT_TRUE(started);
    EXPECT_NE(err.find("CreateTexture2D (staging) failed: 0x8007000e\n"), std::string::npos) << err;
    EXPECT_NE(out.find("received "), std::string::npos) << out;
    damage();
    EXPECT_EQ(handOut(), patternOf(width, height, 1));
}

TEST_F(WinCaptureTest, StartWithoutAnySourceGivesUp)
{
    // Installs a maker that returns null and builds the plugin by hand, since startCapture would
    // put its own maker in place.
    setCaptureSourceMaker([] { return std::unique_ptr<ICaptureSource>(); });
    testing::internal::CaptureStderr();
    capture = std::make_unique<WinCapture>();
    EXPECT_FALSE(capture->start());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no way to capture this screen\n"), std::string::npos);
}

TEST_F(WinCaptureTest, StartOnAnIdleDesktopStillSucceeds)
{
    // No step is queued, so start finds no frame. It must still succeed and take the 8x4 size from
    // the source itself.
    makeSource(8, 4);
    testing::internal::CaptureStdout();
    const bool started = startCapture();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(started);
    EXPECT_NE(out.find("awaiting frame...\n"), std::string::npos) << out;
    EXPECT_NE(out.find(": 8x4 (idle desktop; capturing on first change)\n"), std::string::npos) << out;
}

// How the damage of a second frame was found, after a first frame that was reported and handed out.
TEST_F(WinCaptureTest, TrustsTheBackendsRectanglesOnlyWhenItSafelyCan)
{
    // The picture is 3 by 2 blocks of 16 pixels and the change lies inside the first block, so an
    // exact answer and a compared one cannot be confused.
    const int32_t width = 48;
    const int32_t height = 32;
    const Rect changed{3, 5, 7, 9};
    // Given is the backend's own rectangle, Compared is what comparing pictures finds, and Nothing
    // means no damage is reported although a rectangle was supplied.
    enum Found { Given, Compared, Nothing };
    const struct {
        const char *name;
        bool idleBefore, newDevice, hardwareRects, fullFrame, noNewPixels;
        Found found;
    } cases[] = {
        {"trusted", false, false, true, false, false, Given},
        {"after an empty poll", true, false, true, false, false, Compared},
        {"after a device change", false, true, true, false, false, Compared},
        {"hardware rectangles off", false, false, false, false, false, Compared},
        // Several presents in one frame: the backend cannot vouch for any rectangle, the whole screen
        // need not have changed.
        {"whole frame flagged", false, false, true, true, false, Compared},
        {"no new pixels", false, false, true, false, true, Nothing},
    };
    for (const auto &c : cases) {
        ScriptedCaptureSource &source = makeSource(width, height);
        const std::vector<uint8_t> first = patternOf(width, height, 1);
        std::vector<uint8_t> second = first;
        // Inverting one byte of a pixel guarantees a difference whatever the pattern holds there.
        // Without new pixels the second picture stays equal to the first.
        if (!c.noNewPixels)
            for (int32_t y = changed.top; y < changed.bottom; ++y)
                for (int32_t x = changed.left; x < changed.right; ++x)
                    second[(size_t(y) * width + size_t(x)) * 4] ^= 0xFF;
        // The first picture for start and two cycles: the device taken at start is new, so the
        // backend's rectangles are trusted only once a new frame has been compared.
        for (int i = 0; i < 3; ++i)
            cpuStep(source, first, width, height, uint64_t(width) * 4);
        serverConfig().hardwareDirtyRects = c.hardwareRects;
        ASSERT_TRUE(startCapture()) << c.name;
        EXPECT_EQ(damage(), (std::vector<Rect>{{0, 0, height, width}})) << c.name;
        handOut();
        // The same picture again gives no damage, and this comparison is what makes the rectangles
        // of the next frame usable.
        EXPECT_TRUE(damage().empty()) << c.name;
        handOut();
        // Queued ahead of the changed frame, so the empty poll falls between the last comparison
        // and the rectangles.
        if (c.idleBefore)
            idleStep(source);
        ScriptedStep &step = cpuStep(source, second, width, height, uint64_t(width) * 4);
        step.rects = {changed};
        step.grab.rectsValid = true;
        step.grab.fullFrame = c.fullFrame;
        step.grab.noNewPixels = c.noNewPixels;
        step.newDevice = c.newDevice;
        if (c.idleBefore) {
            EXPECT_TRUE(damage().empty()) << c.name;
            handOut();
        }
        const std::vector<Rect> region = damage();
        switch (c.found) {
        case Given:
            EXPECT_EQ(region, std::vector<Rect>{changed}) << c.name;
            break;
        case Nothing:
            EXPECT_TRUE(region.empty()) << c.name;
            break;
        case Compared:
            // The comparison works in 16-pixel blocks, so it reports more than the exact rectangle: the
            // one block it lies in.
            EXPECT_EQ(region, (std::vector<Rect>{{0, 0, 16, 16}})) << c.name;
            break;
        }
        // The source's last note must be true exactly in the cases that report damage.
        EXPECT_EQ(source.notes.back(), c.found != Nothing) << c.name;
        // Whatever way the damage was found, the picture handed out must be complete.
        EXPECT_EQ(handOut(), second) << c.name;
    }
}

TEST_F(WinCaptureTest, AfterBackendRectanglesTheNextSynchronisationCopiesTheWholePicture)
{
    const int32_t width = 48;
    const int32_t height = 32;
    ScriptedCaptureSource &source = makeSource(width, height);
    const std::vector<uint8_t> first = patternOf(width, height, 1);
    std::vector<uint8_t> second = first;
    // Changes only the top left pixel, which is just what the rectangle below claims.
    second[0] ^= 0xFF;
    for (int i = 0; i < 3; ++i)
        cpuStep(source, first, width, height, uint64_t(width) * 4);
    ASSERT_TRUE(startCapture());
    for (int i = 0; i < 2; ++i) {
        damage();
        handOut();
    }
    ScriptedStep &step = cpuStep(source, second, width, height, uint64_t(width) * 4);
    step.rects = {Rect::fromXywh(0, 0, 1, 1)};
    step.grab.rectsValid = true;
    // The empty poll makes the capture compare the next frame instead of using rectangles. If the
    // picture it compares with had missed the change that came by rectangle, that pixel would be
    // reported a second time.
    idleStep(source);
    cpuStep(source, second, width, height, uint64_t(width) * 4);
    EXPECT_EQ(damage(), std::vector<Rect>{Rect::fromXywh(0, 0, 1, 1)});
    handOut();
    EXPECT_TRUE(damage().empty());
    handOut();
    // The same picture again, found by comparison: nothing differs from what the clients hold.
    EXPECT_TRUE(damage().empty());
}

TEST_F(WinCaptureTest, ANewResizeTargetReportsTheNewSizeWhole)
{
    const int32_t width = 40;
    const int32_t height = 20;
    ScriptedCaptureSource &source = makeSource(width, height);
    cpuStep(source, patternOf(width, height, 1), width, height, uint64_t(width) * 4);
    ASSERT_TRUE(startCapture());
    damage();
    handOut();
    cpuStep(source, patternOf(width, height, 2), width, height, uint64_t(width) * 4);
    // Cleared by hand so that the check further down sees the flag being set again and not a
    // leftover from start.
    capture->sizeChanged = false;
    // The output capture spans both setResize and the cycle after it, because both messages are
    // looked for in the one text.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(capture->setResize(20, 10));
    const std::vector<Rect> region = damage();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("setResize: 20x10\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ChangeResTransmitted: 20x10\n"), std::string::npos) << out;
    EXPECT_TRUE(capture->sizeChanged);
    EXPECT_EQ(region, (std::vector<Rect>{{0, 0, 10, 20}}));
    Image scaled;
    scaled.allocate(20, 10, nativePixelFormat());
    // The expected bytes come from the same capture's scaler, so they match its filter exactly;
    // what is tested is the picture and the size it was given.
    capture->scaleOnCpu(patternOf(width, height, 2).data(), width, height, scaled);
    EXPECT_EQ(handOut(), bytesOf(scaled));
}

// The new target comes before any picture of it was compared: on a capture just started, or one whose
// buffers a display change dropped. The picture taken whole then is damage at its own size, not at the
// size the capture started with.
TEST_F(WinCaptureTest, APictureTakenWholeAfterANewTargetIsDamagedAtTheTargetsSize)
{
    for (const bool displayChange : {false, true}) {
        SCOPED_TRACE(displayChange ? "display change" : "first cycle");
        serverConfig().resize.store({20, 10});
        ScriptedCaptureSource &source = makeSource(40, 20);
        cpuStep(source, patternOf(40, 20, 1), 40, 20, 40 * 4);
        ASSERT_TRUE(startCapture());
        // Only this case runs a cycle first, so that there are buffers for the display change to
        // drop. The other goes from start straight to the new target.
        if (displayChange) {
            damage();
            handOut();
        }
        EXPECT_TRUE(capture->setResize(32, 16));
        cpuStep(source, patternOf(40, 20, 2), 40, 20, 40 * 4);
        source.displayChanged = displayChange;
        EXPECT_EQ(capture->checkDisplayChange(), displayChange);
        // The damage must follow the 32x16 target. The 20x10 in force at start would leave part of
        // the client's picture without an update.
        EXPECT_EQ(damage(), (std::vector<Rect>{{0, 0, 16, 32}}));
        Image scaled;
        scaled.allocate(32, 16, nativePixelFormat());
        capture->scaleOnCpu(patternOf(40, 20, 2).data(), 40, 20, scaled);
        EXPECT_EQ(handOut(), bytesOf(scaled));
    }
}

TEST_F(WinCaptureTest, AnOutputThatComesBackSmallerIsReportedWhole)
{
    ScriptedCaptureSource &source = startHandedOut(64, 48);
    // A step that brings no frame and reports a size of 0 by 0, as when the output is gone. The
    // next one brings it back at 1280x720.
    auto lost = std::make_unique<ScriptedStep>();
    lost->answer = ICaptureSource::NothingNew;
    lost->sourceWidth = 0;
    lost->sourceHeight = 0;
    source.steps.push_back(std::move(lost));
    ScriptedStep &back = cpuStep(source, patternOf(1280, 720, 2), 1280, 720, 1280 * 4);
    back.sourceWidth = 1280;
    back.sourceHeight = 720;
    capture->sizeChanged = false;
    EXPECT_TRUE(damage().empty());
    // With the output gone the last picture is still served, since handOut expects grabFrame to
    // succeed.
    handOut();
    EXPECT_EQ(damage(), (std::vector<Rect>{{0, 0, 720, 1280}}));
    EXPECT_TRUE(capture->sizeChanged);
    int32_t w = 0, h = 0;
    capture->frameSize(w, h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    EXPECT_EQ(handOut(), patternOf(1280, 720, 2));
}

// The backend hands over a picture of a size that fits, and reports the desktop too large right
// after: that picture is not served, nor the one it replaced, until a size that fits is announced.
TEST_F(WinCaptureTest, APictureTakenAsTheDesktopOutgrowsIsNotHandedOut)
{
    ScriptedCaptureSource &source = startHandedOut(40, 20);
    // The frame itself is 64x48, but the source gives its size as 20000x20 once the step is taken,
    // so the two disagree within one cycle.
    ScriptedStep &grown = cpuStep(source, patternOf(64, 48, 2), 64, 48, 64 * 4);
    grown.sourceWidth = 20000;
    grown.sourceHeight = 20;
    EXPECT_TRUE(damage().empty());
    Image img;
    // Calls grabFrame directly because refusal is the right answer here: neither the new 64x48
    // picture nor the old 40x20 one may come out.
    EXPECT_FALSE(capture->grabFrame(img));
    ScriptedStep &fits = cpuStep(source, patternOf(64, 48, 3), 64, 48, 64 * 4);
    fits.sourceWidth = 64;
    fits.sourceHeight = 48;
    EXPECT_EQ(damage(), (std::vector<Rect>{{0, 0, 48, 64}}));
    EXPECT_EQ(handOut(), patternOf(64, 48, 3));
}

// Hand-outs either every cycle into a new image, or as the capture hub makes them: only when there is
// damage, into images of its pool that keep what was last handed out into them.
TEST_F(WinCaptureTest, AClientApplyingOnlyTheDamageAlwaysSeesTheSource)
{
    const int32_t width = 64;
    const int32_t height = 48;
    for (const bool asTheHub : {false, true}) {
        // A fixed seed makes a failure repeatable. The two modes do not play the same script
        // throughout: a skipped hand-out also skips the draw that picks a pool image.
        std::mt19937 random(25);
        ScriptedCaptureSource &source = makeSource(width, height);
        std::vector<uint8_t> picture = patternOf(width, height, 0);
        cpuStep(source, picture, width, height, uint64_t(width) * 4);
        ASSERT_TRUE(startCapture());
        // Starts out black and transparent, so the first cycle has to report the whole frame or
        // the client never catches up.
        std::vector<uint8_t> client(picture.size(), 0);
        std::vector<Image> pool(3);
        for (int cycle = 0; cycle < 400; ++cycle) {
            // Kind 0 is an empty poll, kind 5 a fresh frame without new pixels, kind 4 may carry
            // the whole-frame flag, and the rest are ordinary changes.
            const int kind = int(random() % 6);
            serverConfig().hardwareDirtyRects = random() % 4 != 0;
            if (kind == 0) {
                idleStep(source);
            } else {
                std::vector<Rect> rects;
                const int count = kind == 5 ? 0 : int(random() % 4) + 1;
                for (int i = 0; i < count; ++i) {
                    const int32_t x = int32_t(random() % width), y = int32_t(random() % height);
                    // At least 1 and at most what is left of the row or column: x = 60 allows
                    // widths 1 to 4, so a rectangle stays inside the picture.
                    const int32_t w = int32_t(random() % (width - x)) + 1, h = int32_t(random() % (height - y)) + 1;
                    rects.push_back(Rect::fromXywh(x, y, w, h));
                    // Adds cycle + 1 to one random byte of each pixel, modulo 256. In cycle 255
                    // that adds 0, so rectangles are then reported over unchanged pixels. Where
                    // rectangles overlap, a pixel may change more than once.
                    for (int32_t row = y; row < y + h; ++row)
                        for (int32_t col = x; col < x + w; ++col)
                            picture[(size_t(row) * width + size_t(col)) * 4 + size_t(random() % 4)] +=
                                uint8_t(cycle + 1);
                }
                ScriptedStep &step = cpuStep(source, picture, width, height, uint64_t(width) * 4);
                step.rects = rects;
                step.grab.rectsValid = random() % 5 != 0;
                step.grab.noNewPixels = count == 0;
                step.grab.fullFrame = kind == 4 && random() % 2 == 0;
                step.newDevice = random() % 20 == 0;
            }
            const std::vector<Rect> region = damage();
            // Without damage the hub asks for no picture, so the client must already match the
            // source. A change left unreported shows up here.
            if (asTheHub && region.empty() && cycle > 0) {
                ASSERT_EQ(client, picture) << "cycle " << cycle;
                continue;
            }
            Image &img = pool[random() % pool.size()];
            // As the hub, the pool image keeps an older picture, and grabFrame must bring up to
            // date all that changed since that image was last used. In the other mode it is
            // emptied first.
            ASSERT_TRUE(capture->grabFrame(asTheHub ? img : (img = Image())));
            const std::vector<uint8_t> shown = bytesOf(img);
            // The client takes over the damaged rectangles and nothing else, so a region that is
            // too small leaves it behind the source.
            for (const Rect &r : region)
                for (int32_t y = r.top; y < r.bottom; ++y)
                    std::memcpy(&client[(size_t(y) * width + size_t(r.left)) * 4],
                                &shown[(size_t(y) * width + size_t(r.left)) * 4], size_t(r.width()) * 4);
            ASSERT_EQ(shown, picture) << "cycle " << cycle << (asTheHub ? " as the hub" : "");
            ASSERT_EQ(client, picture) << "cycle " << cycle << (asTheHub ? " as the hub" : "");
        }
    }
}

TEST_F(WinCaptureTest, PreScaledTightRowsAreHandedOnWithoutACopy)
{
    serverConfig().resize.store({20, 10});
    ScriptedCaptureSource &source = makeSource(40, 20);
    const std::vector<uint8_t> pixels = patternOf(20, 10, 3);
    ScriptedStep &step = cpuStep(source, pixels, 20, 10, 20 * 4);
    // Marks the 20x10 picture as already fitted. It has the target's size while the source stays
    // 40x20, so the plugin must not scale it again.
    step.grab.preScaled = true;
    ASSERT_TRUE(startCapture());
    EXPECT_EQ(source.scaleWidth, 20);
    EXPECT_EQ(source.scaleHeight, 10);
    EXPECT_EQ(damage(), (std::vector<Rect>{{0, 0, 10, 20}}));
    EXPECT_EQ(handOut(), pixels);
    int32_t w = 0, h = 0;
    // The source size still has to be the desktop's 40x20 and not that of the smaller picture.
    capture->sourceSize(w, h);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 20);
}

// The picture handed out borrows the graphics card's result, whose buffer a result of a new fit
// replaces. Here the backend changes device right after that result, so the capture drops it unseen.
TEST_F(WinCaptureTest, AGpuFitJustBeforeANewDeviceIsHandedOutAtTheNewSize)
{
    serverConfig().resize.store({20, 10});
    ScriptedCaptureSource &source = makeSource(40, 20);
    GpuReducer compile;
    compile.init(source.device(), source.context());
    // Polls until a reducer on the source's own device is ready, and only then starts the capture.
    ASSERT_TRUE(waitUntil([&] { return compile.ensureReady(); }));
    // Opaque pixels are needed here because the result is compared with a CPU fit, which must
    // agree in the alpha bytes too.
    textureStep(source, opaquePatternOf(40, 20, 1), 40, 20, Bgra);
    ASSERT_TRUE(startCapture());
    EXPECT_EQ(damage(), (std::vector<Rect>{{0, 0, 10, 20}}));
    handOut();
    EXPECT_TRUE(capture->setResize(32, 16));
    const std::vector<uint8_t> second = opaquePatternOf(40, 20, 2);
    // The reference returned by textureStep is used to put the device change on the very step that
    // carries the second picture.
    textureStep(source, second, 40, 20, Bgra).newDevice = true;
    EXPECT_EQ(damage(), (std::vector<Rect>{{0, 0, 16, 32}}));
    Image scaled;
    scaled.allocate(32, 16, nativePixelFormat());
    capture->scaleOnCpu(second.data(), 40, 20, scaled);
    EXPECT_EQ(handOut(), bytesOf(scaled));
}

TEST_F(WinCaptureTest, ProfileRecordsTheWaitAndTheAcquisition)
{
    serverConfig().profile = true;
    FlightRecorder::instance().addReader();
    // The cursor starts at the current write index, so entries recorded by earlier tests are not
    // read.
    TraceCursor cursor{FlightRecorder::instance().writeIndex(), 0};
    ScriptedCaptureSource &source = makeSource(8, 4);
    cpuStep(source, patternOf(8, 4, 1), 8, 4, 8 * 4);
    ASSERT_TRUE(startCapture());
    damage();
    FlightRecorder::instance().removeReader();
    std::vector<TraceEntry> entries(FlightRecorder::ReadBatch);
    // The vector is first sized to hold a full batch for read to fill, then cut down to the number
    // of entries it returned.
    entries.resize(FlightRecorder::instance().read(cursor, entries.data(), entries.size()));
    std::vector<uint16_t> spans;
    for (const TraceEntry &e : entries)
        spans.push_back(e.span);
    // start: wait, then acquire; the first cycle: a wait that brought nothing, then the damage.
    EXPECT_EQ(spans, (std::vector<uint16_t>{0, 1, 0, 4}));
}

TEST_F(WinCaptureTest, ADisplayChangeTakesTheNewGeometryAndResetsTheBuffers)
{
    ScriptedCaptureSource &source = makeSource(40, 20);
    cpuStep(source, patternOf(40, 20, 1), 40, 20, 40 * 4);
    ASSERT_TRUE(startCapture());
    // Nothing has changed yet, so the check must return false.
    EXPECT_FALSE(capture->checkDisplayChange());
    auto resized = std::make_unique<ScriptedStep>();
    resized->answer = ICaptureSource::NothingNew;
    resized->sourceWidth = 32;
    resized->sourceHeight = 16;
    source.steps.push_back(std::move(resized));
    damage();
    // Cleared after the cycle that took the new size, so the flag seen below can come only from
    // checkDisplayChange.
    capture->sizeChanged = false;
    source.displayChanged = true;
    testing::internal::CaptureStdout();
    const bool changed = capture->checkDisplayChange();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(changed);
    EXPECT_NE(out.find("display changed: 32x16\n"), std::string::npos) << out;
    EXPECT_TRUE(capture->sizeChanged);
    int32_t w = 0, h = 0;
    capture->frameSize(w, h);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 16);
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    capture->screenRect(left, top, right, bottom);
    // The origin is 100, 50, so the far corner is 100 + 32 and 50 + 16: right and bottom are
    // exclusive and follow the new size.
    EXPECT_EQ(left, 100);
    EXPECT_EQ(top, 50);
    EXPECT_EQ(right, 132);
    EXPECT_EQ(bottom, 66);
}
