/*
 * Checks the pixel filters (colour matrix, grayscale, night mode, quantize) by running them on
 * small images built in memory and comparing bytes. Matrix and brightness reach the filters
 * through the global serverConfig(), so a test sets them there before the call, and the fixture
 * puts the old configuration back afterwards. Expected values are worked out by hand, except where
 * a filter is compared with itself: on a whole image, pixel by pixel and on an inner rect. Other
 * cases cover formats a filter must leave alone, clipping at the image's edge and unused channels.
 */
#include "server/base/ServerConfig.h"
#include "server/encoders/ColorFilters.h"
#include "tests/encoders/support/TestFormats.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

using namespace Vymora;
using namespace Vymora::Test;

namespace {

// The configuration is one global object, so without the copy and restore a matrix or brightness
// set by one test would carry over into the next.
class ColorFiltersTest : public ::testing::Test {
protected:
    void SetUp() override { saved = serverConfig(); }
    void TearDown() override { serverConfig() = saved; }

    // Writes the values row after row over the matrix. The rows give red, green and blue in that
    // order; each holds the factors for red, green and blue and then a constant. More than twelve
    // values would run past the end.
    static void setMatrix(std::initializer_list<float> twelve)
    {
        std::copy(twelve.begin(), twelve.end(), &serverConfig().colorMatrix[0][0]);
    }

    ServerConfig saved;
};

// A native image of n pixels in one row, each given as B, G, R, X.
Image bgrxRow(std::vector<std::array<uint8_t, 4>> pixels)
{
    // The pixels are copied one after another from the start of the buffer, which is enough for a
    // single row.
    Image image;
    image.allocate(int32_t(pixels.size()), 1, nativePixelFormat());
    for (size_t i = 0; i < pixels.size(); ++i)
        std::memcpy(&image.pixels[4 * i], pixels[i].data(), 4);
    return image;
}

std::array<uint8_t, 4> bgrxAt(const Image &image, int32_t x, int32_t y = 0)
{
    std::array<uint8_t, 4> p;
    std::memcpy(p.data(), image.row(y) + 4 * x, 4);
    return p;
}

// Noise-like pixels over every byte value, in any pixel size.
Image noiseImage(int32_t width, int32_t height, const PixelFormat &format)
{
    Image image;
    image.allocate(width, height, format);
    // A fixed start value gives the same bytes on every run, so a failure can be repeated. It must
    // not be 0, because the shifts and xors below would then yield nothing but zeros.
    uint32_t n = 2463534242u;
    for (uint8_t &b : image.pixels) {
        n ^= n << 13;
        n ^= n >> 17;
        n ^= n << 5;
        b = uint8_t(n);
    }
    return image;
}

// A filter applied to a whole image must give the same bytes as the same filter applied pixel by
// pixel, whatever lane of a vector or which scalar tail a pixel falls into; and a rect never changes
// what lies outside it.
void expectRunIndependent(const PixelFormat &format, const std::function<void(const Rect &, Image &)> &filter)
{
    // A width of 37 is four groups of eight and five pixels over, so a kernel of eight also leaves
    // a tail.
    const Image original = noiseImage(37, 5, format);
    Image whole = original;
    // The braces give top, left, bottom, right, whereas fromXywh takes x, y, width, height.
    filter(Rect{0, 0, 5, 37}, whole);
    Image single = original;
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 37; ++x)
            filter(Rect::fromXywh(x, y, 1, 1), single);
    EXPECT_EQ(whole.pixels, single.pixels) << "bits per pixel " << int(format.bitsPerPixel);

    Image inner = original;
    // Covers columns 3 to 31 and rows 1 to 3, so the run starts and ends away from the image's
    // edges, and its pixels fall into other lanes than in the whole-image run.
    const Rect rect = Rect::fromXywh(3, 1, 29, 3);
    filter(rect, inner);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 37; ++x) {
            const size_t bpp = size_t(format.bytesPerPixel());
            // The offset counts on rows that follow each other without padding.
            const size_t at = (size_t(y) * 37 + size_t(x)) * bpp;
            const bool inside = x >= 3 && x < 32 && y >= 1 && y < 4;
            // Inside the rect the bytes must equal those of the whole-image run, outside it the
            // untouched noise.
            const Image &expected = inside ? whole : original;
            ASSERT_EQ(0, std::memcmp(&inner.pixels[at], &expected.pixels[at], bpp)) << x << "," << y;
        }
}

} // namespace

TEST_F(ColorFiltersTest, ColorMatrixRoundsHalvesToEvenClampsAndKeepsTheFourthByte)
{
    struct Case {
        const char *name;
        std::vector<float> matrix;
        std::array<uint8_t, 4> in, out; // B, G, R, X
    };
    // With factor 0.5, 3 gives 1.5 and rounds to 2, while 1 gives 0.5 and rounds to 0. In the
    // clamped case green is 2 * 200 = 400, held at 255, and red is -20, held at 0. With constants,
    // green 5 + 2.5 = 7.5 becomes 8 and red 5 + 0.5 = 5.5 becomes 6. The fourth byte comes through
    // unchanged in each case.
    const std::vector<Case> cases = {
        {"dim 64", {0.64f, 0, 0, 0, 0, 0.64f, 0, 0, 0, 0, 0.64f, 0}, {1, 100, 200, 77}, {1, 64, 128, 77}},
        {"halves to even", {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0}, {3, 1, 1, 9}, {2, 0, 0, 9}},
        {"clamped", {0, 0, 0, -20, 0, 2, 0, 0, 0, 0, 1, 0}, {7, 200, 10, 0}, {7, 255, 0, 0}},
        {"constant on the diagonal", {1, 0, 0, 0.5f, 0, 1, 0, 2.5f, 0, 0, 1, 0}, {5, 5, 5, 1}, {5, 8, 6, 1}},
        {"mix", {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0}, {10, 20, 30, 4}, {30, 20, 10, 4}},
    };
    for (const Case &c : cases) {
        std::copy(c.matrix.begin(), c.matrix.end(), &serverConfig().colorMatrix[0][0]);
        // 11 copies: the first 8 go through the vector kernel, the last 3 through the scalar tail.
        Image image = bgrxRow(std::vector<std::array<uint8_t, 4>>(11, c.in));
        applyColorMatrix(Rect{0, 0, 1, 11}, image);
        for (int32_t x = 0; x < 11; ++x)
            EXPECT_EQ(bgrxAt(image, x), c.out) << c.name << " pixel " << x;
    }
}

TEST_F(ColorFiltersTest, ColorMatrixLeavesOtherPixelSizesAndBorrowedPixelsAlone)
{
    // Halving would visibly change the noise, so equal bytes show that the filter did not run on
    // these formats.
    setMatrix({0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0});
    for (const PixelFormat &format : {rgb565(false), makeFormat(24, 24, false, 255, 255, 255, 16, 8, 0)}) {
        Image image = noiseImage(8, 2, format);
        const std::vector<uint8_t> before = image.pixels;
        applyColorMatrix(Rect{0, 0, 2, 8}, image);
        EXPECT_EQ(image.pixels, before);
    }
    const Image owner = noiseImage(8, 2, nativePixelFormat());
    Image view;
    view.wrap(owner.pixels.data(), 8, 2, nativePixelFormat());
    applyColorMatrix(Rect{0, 0, 2, 8}, view);
    EXPECT_EQ(0, std::memcmp(view.data(), owner.pixels.data(), owner.pixels.size()));
}

TEST_F(ColorFiltersTest, GrayscaleIntoEachTargetSize)
{
    // The gray of 20 agrees with (R + 2G + B) / 4 = (10 + 40 + 30) / 4.
    Image source = bgrxRow(std::vector<std::array<uint8_t, 4>>(9, {30, 20, 10, 0})); // R 10, G 20, B 30: g 20
    struct Case {
        const char *name;
        PixelFormat target;
        // The flags choose which channels of 24-bit and 32-bit targets receive the gray. A channel
        // switched off is written as 0, and the fourth byte of a 32-bit target as 255.
        bool red, green, blue;
        std::vector<uint8_t> pixel;
    };
    // In 3-3-2 the gray 20 vanishes: 20 * 7 / 255 and 20 * 3 / 255 are both below 1 and are cut to
    // 0.
    const std::vector<Case> cases = {
        {"32-bit all", nativePixelFormat(), true, true, true, {20, 20, 20, 255}},
        {"32-bit red only", nativePixelFormat(), true, false, false, {0, 0, 20, 255}},
        {"24-bit green and blue", makeFormat(24, 24, false, 255, 255, 255, 16, 8, 0), false, true, true, {20, 20, 0}},
        {"8-bit red only format", redOnly8(), false, false, false, {20}},
        {"8-bit 3-3-2 ignores the flags", bgr332(), false, false, false, {uint8_t(0 | 0 << 3 | 0 << 6)}},
    };
    for (const Case &c : cases) {
        Image target;
        target.allocate(9, 1, c.target);
        applyGrayscale(Rect{0, 0, 1, 9}, target, source, c.red, c.green, c.blue);
        const size_t bpp = c.pixel.size();
        for (size_t x = 0; x < 9; ++x)
            EXPECT_EQ(std::vector<uint8_t>(&target.pixels[x * bpp], &target.pixels[x * bpp] + bpp), c.pixel)
                << c.name << " pixel " << x;
    }
    // A brighter gray in 3-3-2: (g x max) / 255 per field.
    Image white = bgrxRow({{255, 255, 255, 0}});
    Image small;
    small.allocate(1, 1, bgr332());
    applyGrayscale(Rect{0, 0, 1, 1}, small, white, true, true, true);
    // Gray 255 fills each field to its maximum: 7 | 7 << 3 | 3 << 6 = 0xFF.
    EXPECT_EQ(small.pixels[0], 0xFF);
}

TEST_F(ColorFiltersTest, GrayscaleFromSixteenBitsIsBlackAndIntoSixteenBitsFillsTheFields)
{
    // A 16-bit source is not read as colour. The target is still written, as black with a fourth
    // byte of 255.
    Image source16 = noiseImage(4, 1, rgb565(false));
    Image target;
    target.allocate(4, 1, nativePixelFormat());
    applyGrayscale(Rect{0, 0, 1, 4}, target, source16, true, true, true);
    EXPECT_EQ(bgrxAt(target, 2), (std::array<uint8_t, 4>{0, 0, 0, 255}));

    // BGRX (10, 200, 90) has gray 125: 565 fields 15, 30, 15, whatever the channel flags say.
    Image source;
    source.allocate(2, 1, nativePixelFormat());
    for (int x = 0; x < 2; ++x)
        std::memcpy(source.mutableData() + 4 * x, "\x0a\xc8\x5a\xff", 4);
    for (const bool bigEndian : {false, true}) {
        Image target16;
        target16.allocate(2, 1, rgb565(bigEndian));
        // The gray is (90 + 400 + 10) / 4 = 125, and the fields make 15 << 11 | 30 << 5 | 15 =
        // 0x7BCF. Only the red flag is set, yet green and blue are filled as well.
        applyGrayscale(Rect{0, 0, 1, 2}, target16, source, true, false, false);
        const std::vector<uint8_t> expected =
            bigEndian ? std::vector<uint8_t>{0x7B, 0xCF, 0x7B, 0xCF} : std::vector<uint8_t>{0xCF, 0x7B, 0xCF, 0x7B};
        EXPECT_EQ(target16.pixels, expected) << (bigEndian ? "big-endian" : "little-endian");
    }
}

TEST_F(ColorFiltersTest, NightModeDimsEveryByteOrEveryField)
{
    // 50 percent acts as a factor of 128 out of 256, cut downwards: 101 * 128 >> 8 = 50 and 255 *
    // 128 >> 8 = 127. The fourth byte is dimmed like the others.
    serverConfig().nightBrightness = 50;
    Image image = bgrxRow(std::vector<std::array<uint8_t, 4>>(19, {3, 101, 200, 255}));
    applyNightMode(Rect{0, 0, 1, 19}, image);
    for (int32_t x = 0; x < 19; ++x)
        EXPECT_EQ(bgrxAt(image, x), (std::array<uint8_t, 4>{1, 50, 100, 127})) << x;

    serverConfig().nightBrightness = 64; // factor 164
    Image small;
    small.allocate(1, 1, bgr332());
    // All fields start at their maximum. 7 * 164 >> 8 = 4 and 3 * 164 >> 8 = 1, which gives 4 | 4
    // << 3 | 1 << 6 = 0x64. Scaling the byte as one number would mix the fields.
    small.pixels[0] = uint8_t(7 | 7 << 3 | 3 << 6);
    applyNightMode(Rect{0, 0, 1, 1}, small);
    EXPECT_EQ(small.pixels[0], 0x64);

    Image wide;
    wide.allocate(1, 1, rgb565(false));
    wide.pixels = {0xFF, 0xFF}; // red 31, green 63, blue 31
    applyNightMode(Rect{0, 0, 1, 1}, wide);
    const uint32_t v = wide.pixels[0] | wide.pixels[1] << 8;
    // Red and blue fall from 31 to 19 and green from 63 to 40, each scaled in its own field.
    EXPECT_EQ(v, uint32_t((31 * 164 >> 8) << 11 | (63 * 164 >> 8) << 5 | (31 * 164 >> 8)));

    // A big-endian 16-bit pixel is dimmed in its own byte order: pure red stays red.
    Image bigEndian;
    bigEndian.allocate(2, 1, rgb565(true));
    // Read in the wrong byte order, F8 00 would be 0x00F8, that is green 7 and blue 24, and the
    // dimming would hit the wrong channels.
    bigEndian.pixels = {0xF8, 0x00, 0x00, 0x1F}; // red 31; blue 31
    applyNightMode(Rect{0, 0, 1, 2}, bigEndian);
    EXPECT_EQ(bigEndian.pixels, (std::vector<uint8_t>{(31 * 164 >> 8) << 3, 0x00, 0x00, 31 * 164 >> 8}));

    // At 100 percent the bytes have to come back exactly, with no loss from rounding.
    serverConfig().nightBrightness = 100;
    Image untouched = noiseImage(5, 1, nativePixelFormat());
    const std::vector<uint8_t> before = untouched.pixels;
    applyNightMode(Rect{0, 0, 1, 5}, untouched);
    EXPECT_EQ(untouched.pixels, before);
}

TEST_F(ColorFiltersTest, QuantizeCutsBytesAndFollowsTheEightBitRule)
{
    Image image = bgrxRow(std::vector<std::array<uint8_t, 4>>(21, {0x02, 0x81, 0xFF, 0xFF}));
    // On 32-bit pixels the two low bits of each byte are cleared, the fourth byte included: 0x81
    // becomes 0x80 and 0xFF becomes 0xFC.
    applyQuantize(Rect{0, 0, 1, 21}, image);
    for (int32_t x = 0; x < 21; ++x)
        EXPECT_EQ(bgrxAt(image, x), (std::array<uint8_t, 4>{0x00, 0x80, 0xFC, 0xFC})) << x;

    struct Case {
        uint8_t r, g, b, out;
    };
    const PixelFormat f = bgr332();
    // In 3-3-2 the result depends on the whole pixel and may rise as well as fall: red 6, green 7,
    // blue 1 becomes full white, red 1 with blue 3 becomes black, and blue 2 alone stays as it is.
    for (const Case &c : {Case{6, 7, 1, 0xFF}, Case{0, 0, 2, uint8_t(2 << 6)}, Case{1, 0, 3, 0},
                          Case{3, 2, 3, uint8_t(2 | 2 << 3 | 2 << 6)}}) {
        Image small;
        small.allocate(1, 1, f);
        small.pixels[0] = uint8_t(c.r | c.g << 3 | c.b << 6);
        applyQuantize(Rect{0, 0, 1, 1}, small);
        EXPECT_EQ(small.pixels[0], c.out) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }

    // Quantize leaves 16-bit pixels as they are.
    Image wide = noiseImage(6, 1, rgb565(false));
    const std::vector<uint8_t> before = wide.pixels;
    applyQuantize(Rect{0, 0, 1, 6}, wide);
    EXPECT_EQ(wide.pixels, before);
}

TEST_F(ColorFiltersTest, ResultsDoNotDependOnWhereAPixelFallsInARun)
{
    // This matrix mixes the channels and adds constants, while the next one only scales each
    // channel. Factors such as 0.9 have no exact float value, so a tail that rounded differently
    // from the vector lanes would show up here.
    setMatrix({0.9f, 0.3f, -0.2f, 4, 0.1f, 0.7f, 0.4f, -3, 0, 0.2f, 1.1f, 0.5f});
    expectRunIndependent(nativePixelFormat(), applyColorMatrix);
    setMatrix({0.37f, 0, 0, 0, 0, 1.21f, 0, 0, 0, 0, 0.5f, 0});
    expectRunIndependent(nativePixelFormat(), applyColorMatrix);
    for (int percent : {50, 33}) {
        serverConfig().nightBrightness = percent;
        for (const PixelFormat &f : {nativePixelFormat(), rgb565(false), bgr332(), redOnly8()})
            expectRunIndependent(f, applyNightMode);
    }
    for (const PixelFormat &f : {nativePixelFormat(), bgr332(), rgb222()})
        expectRunIndependent(f, applyQuantize);
    const Image source = noiseImage(37, 5, nativePixelFormat());
    // The lambda fits applyGrayscale to the common signature. The source has the target's size, so
    // each rect reads the matching pixels.
    expectRunIndependent(nativePixelFormat(), [&](const Rect &r, Image &target) {
        applyGrayscale(r, target, source, true, false, true);
    });
}

TEST_F(ColorFiltersTest, RectsReachingPastTheImageAreClipped)
{
    serverConfig().nightBrightness = 50;
    Image image = bgrxRow(std::vector<std::array<uint8_t, 4>>(4, {200, 200, 200, 200}));
    applyNightMode(Rect{-5, -5, 50, 50}, image);
    // This rect starts at row 2, below the only row, so nothing is left of it after clipping.
    applyQuantize(Rect{-5, 2, 50, 50}, image);
    EXPECT_EQ(bgrxAt(image, 0), (std::array<uint8_t, 4>{100, 100, 100, 100}));
    EXPECT_EQ(bgrxAt(image, 3), (std::array<uint8_t, 4>{100, 100, 100, 100}));
    Image source = bgrxRow({{30, 20, 10, 0}});
    // The rect and the target span four pixels but the source has just one, so clipping must
    // follow the source too: pixel 0 turns gray and pixel 1 keeps its value.
    applyGrayscale(Rect{0, 0, 1, 4}, image, source, true, true, true);
    EXPECT_EQ(bgrxAt(image, 0), (std::array<uint8_t, 4>{20, 20, 20, 255}));
    EXPECT_EQ(bgrxAt(image, 1), (std::array<uint8_t, 4>{100, 100, 100, 100}));
}

// A client may place a channel it does not use (maximum 0) at any shift: the filters leave that
// channel out instead of shifting by its number.
TEST_F(ColorFiltersTest, UnusedChannelAtAnyShiftIsLeftOut)
{
    PixelFormat f = bgr332();
    f.blueMax = 0;
    // C++ does not define a shift by the width of the type or more, so a filter has to look at the
    // maximum before it uses this shift.
    f.blueShift = 200;
    serverConfig().nightBrightness = 50;
    Image dimmed;
    dimmed.allocate(1, 1, f);
    dimmed.pixels[0] = 0xFF;
    applyNightMode(Rect{0, 0, 1, 1}, dimmed);
    // Red and green fall from 7 to 7 * 128 >> 8 = 3. The two top bits, where blue normally sits,
    // come out as 0.
    EXPECT_EQ(dimmed.pixels[0], uint8_t(3 | 3 << 3));

    Image cut;
    cut.allocate(1, 1, f);
    cut.pixels[0] = 0xFF;
    applyQuantize(Rect{0, 0, 1, 1}, cut);
    EXPECT_EQ(cut.pixels[0], uint8_t(7 | 7 << 3));

    const Image source = bgrxRow({{255, 255, 255, 255}});
    Image gray;
    gray.allocate(1, 1, f);
    applyGrayscale(Rect{0, 0, 1, 1}, gray, source, true, true, true);
    EXPECT_EQ(gray.pixels[0], uint8_t(7 | 7 << 3));
}
