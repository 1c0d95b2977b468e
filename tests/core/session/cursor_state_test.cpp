/*
 * Follows a cursor shape from capture to the bytes a client receives. A build compares the capture
 * with the previous one, picks an alpha or a rich shape and prepares its pixels; scaling or a
 * change of client format may then rework the waiting shape, and writing it out uses it up.
 * Expected pixels come from running the same translation, scaling and filter functions separately
 * on the source image. The build result says whether there is something new to send, so several
 * tests depend on the order of calls on one state object.
 */
#include "server/base/ServerConfig.h"
#include "server/core/session/CursorState.h"
#include "server/encoders/Color.h"
#include "server/encoders/ColorCache.h"
#include "server/encoders/ColorFilters.h"
#include "tests/core/support/RecordingBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Vymora;
using Vymora::Test::RecordingBuffer;

namespace {

// The maxima 31, 63, 31 with shifts 11, 5, 0 put red in the top five bits of a 16-bit pixel. The
// next format has red lowest and keeps two bits of blue, so mixing up the formats changes the
// bytes.
const PixelFormat kRgb565 = trueColourFormat(16, 16, 31, 63, 31, 11, 5, 0);
const PixelFormat kBgr233 = trueColourFormat(8, 8, 7, 7, 3, 0, 3, 6);
const PixelFormat kRgb24 = trueColourFormat(24, 24, 255, 255, 255, 16, 8, 0);

// A w x h shape whose pixel (x, y) is B = 10x, G = 20y, R = 7(x + y), A = 255, fully shown.
struct Shape {
    Image image;
    std::vector<uint8_t> mask;
};

Shape makeShape(int32_t w, int32_t h)
{
    Shape s;
    s.image.allocate(w, h, nativePixelFormat());
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t *p = s.image.pixels.data() + (size_t(y) * w + x) * 4;
            p[0] = uint8_t(10 * x);
            p[1] = uint8_t(20 * y);
            p[2] = uint8_t(7 * (x + y));
            p[3] = 255;
        }
    }
    // The padding bits are set as well: a 5-pixel row is stored as 0xFF, not 0xF8. Tests that
    // compare masks after scaling rely on this difference.
    s.mask.assign(size_t((w + 7) / 8) * h, 0xFF);
    return s;
}

// The session's translator as CursorState sees it.
struct SessionColor {
    ColorCache cache;
    ColorCache &binding() { return cache; }
};

// Translates a native image into a client format with a translator of its own.
std::vector<uint8_t> translated(const Image &image, const PixelFormat &client)
{
    Color c;
    // The client format, which is the output, goes first and the source format second.
    c.setFormats(client, image.format);
    Image out;
    out.allocate(image.width, image.height, client);
    // The rectangle takes its bottom edge before its right edge, hence height before width.
    c.translate(Rect{0, 0, image.height, image.width}, out, image);
    return out.pixels;
}

// The shape resampled to twice its size, as 32-bit pixels.
Image doubled(const Shape &s)
{
    Image out;
    out.allocate(s.image.width * 2, s.image.height * 2, nativePixelFormat());
    scaleRgbaBilinear(s.image.data(), s.image.width, s.image.height, out.pixels.data(), out.width, out.height);
    return out;
}

class CursorStateTest : public ::testing::Test {
protected:
    // The configuration is saved per test and restored in TearDown, so tests may change settings
    // without undoing them.
    void SetUp() override { saved = serverConfig(); }
    void TearDown() override { serverConfig() = saved; }

    bool buildRich(CursorState &state, const Shape &s, int32_t hx, int32_t hy, const PixelFormat &client,
                   uint64_t key = 0)
    {
        // The two flags say which cursor encodings the client lists: here not the alpha one, but
        // the rich one. Key 0 means that the source gave no serial, so the change test has to look
        // at the contents.
        return state.build(s.image, s.mask, hx, hy, client, false, true, color.binding(), key);
    }
    bool buildAlpha(CursorState &state, const Shape &s, uint64_t key = 0)
    {
        // Both encodings are listed, and alpha wins unless the legacy setting forbids it. The
        // hotspot is fixed at (1, 2), which the header and scaling tests count on.
        return state.build(s.image, s.mask, 1, 2, nativePixelFormat(), true, true, color.binding(), key);
    }

    ServerConfig saved;
    SessionColor color;
};

} // namespace

TEST_F(CursorStateTest, ChangeTestBuildsEachShapeOnce)
{
    const Shape s = makeShape(5, 4);
    CursorState state;
    ASSERT_TRUE(buildRich(state, s, 1, 1, kRgb565));
    const std::vector<uint8_t> first = state.bodyPixels();
    EXPECT_EQ(first, translated(s.image, kRgb565));
    EXPECT_FALSE(buildRich(state, s, 1, 1, kRgb565)) << "same image and hotspot";

    ASSERT_TRUE(buildRich(state, s, 3, 2, kRgb565)) << "new hotspot";
    EXPECT_EQ(state.shapeHotX(), 3);
    EXPECT_EQ(state.shapeHotY(), 2);
    // Moving the hotspot leaves the pixels as they were, yet the shape must be sent again because
    // the hotspot travels with it.
    EXPECT_EQ(state.bodyPixels(), first);

    Shape other = makeShape(5, 4);
    // Byte 28 is the blue of pixel (2, 1). Flipping its top five bits turns 20 into 236, a change
    // that survives the reduction to five bits of blue.
    other.image.pixels[4 * 7] ^= 0xF8;
    ASSERT_TRUE(buildRich(state, other, 3, 2, kRgb565)) << "another image of the same size";
    EXPECT_EQ(state.bodyPixels(), translated(other.image, kRgb565));

    state.forceRebuild();
    EXPECT_TRUE(buildRich(state, other, 3, 2, kRgb565)) << "a forced update sends the unchanged shape again";
    // Unlike a forced rebuild, a reset is also checked to drop the shape that was waiting.
    state.reset();
    EXPECT_FALSE(state.isReady());
    EXPECT_TRUE(buildRich(state, other, 3, 2, kRgb565)) << "after a reset";
}

// Without the source's serial, every byte of image and mask is part of the change key: a shape that
// differs in only its green, red or alpha bytes, or only in its mask, is still a new shape.
TEST_F(CursorStateTest, OwnKeyNoticesAnyChangedByte)
{
    const Shape base = makeShape(4, 4);
    for (int variant = 0; variant < 4; ++variant) {
        SCOPED_TRACE(variant);
        CursorState state;
        ASSERT_TRUE(buildAlpha(state, base));
        Shape changed = base;
        // Variants 0 to 2 flip a bit in bytes 21, 22 and 23, the green, red and alpha of pixel (1,
        // 1). Variant 3 clears the leftmost mask bit of row 2, which must count even though an
        // alpha shape is sent without a mask.
        if (variant < 3)
            changed.image.pixels[5 * 4 + 1 + variant] ^= 0x40;
        else
            changed.mask[2] = 0x70;
        EXPECT_TRUE(buildAlpha(state, changed));
    }
    CursorState state;
    // With a serial of 77 on both calls the contents are not consulted, so a source that supplies
    // serials must change them whenever the shape changes.
    ASSERT_TRUE(buildAlpha(state, base, 77));
    Shape changed = base;
    changed.image.pixels[0] ^= 1;
    EXPECT_FALSE(buildAlpha(state, changed, 77)) << "the caller's serial decides when it has one";
}

// The captured shape is premultiplied already (R 200 at alpha 128 arrives as 100): it goes out as it
// is, reordered for the dialect, never multiplied a second time.
TEST_F(CursorStateTest, AlphaShapeKeepsThePremultipliedCaptureInTheDialectsByteOrder)
{
    Shape s = makeShape(4, 1);
    const uint8_t source[16] = {255, 255, 255, 255, 25, 50, 100, 128, 0, 0, 0, 0, 13, 25, 50, 64};
    std::memcpy(s.image.pixels.data(), source, 16);
    // The second pixel arrives as B 25, G 50, R 100, A 128. The standard dialect swaps red and
    // blue to give 100, 50, 25, 128; the own protocol keeps the captured order.
    const uint8_t rgba[16] = {255, 255, 255, 255, 100, 50, 25, 128, 0, 0, 0, 0, 50, 25, 13, 64};
    const uint8_t bgra[16] = {255, 255, 255, 255, 25, 50, 100, 128, 0, 0, 0, 0, 13, 25, 50, 64};
    for (bool own : {false, true}) {
        serverConfig().ownProtocol = own;
        CursorState state;
        ASSERT_TRUE(buildAlpha(state, s));
        EXPECT_TRUE(state.isAlpha());
        EXPECT_EQ(state.bodyPixels(), std::vector<uint8_t>(own ? bgra : rgba, (own ? bgra : rgba) + 16));
        // Transparency is carried by the alpha bytes, so there is no separate mask to send.
        EXPECT_TRUE(state.bodyMask().empty());
    }
}

TEST_F(CursorStateTest, EncodingsDecideTheShapeKind)
{
    const Shape s = makeShape(3, 3);
    CursorState state;
    EXPECT_FALSE(state.build(s.image, s.mask, 0, 0, kRgb565, false, false, color.binding(), 0));
    EXPECT_FALSE(state.isReady()) << "a client listing neither cursor encoding draws no shape";

    serverConfig().richCursorOnly = true;
    // Both encodings are offered here, so the setting alone turns the result into a rich shape.
    ASSERT_TRUE(state.build(s.image, s.mask, 0, 0, kRgb565, true, true, color.binding(), 0));
    EXPECT_FALSE(state.isAlpha()) << "the legacy mode sends rich shapes only";
}

TEST_F(CursorStateTest, ShortMaskHidesTheWholeShape)
{
    Shape s = makeShape(10, 3);
    // Ten pixels by three rows need 2 * 3 = 6 mask bytes. With 5 the build still succeeds, but the
    // mask is replaced by six zero bytes instead of being read past its end.
    s.mask.resize(5);
    CursorState state;
    ASSERT_TRUE(buildRich(state, s, 0, 0, kRgb565));
    EXPECT_EQ(state.bodyMask(), std::vector<uint8_t>(6, 0));
}

// A hotspot-only change may reuse the earlier conversion, but never one made for another format.
TEST_F(CursorStateTest, ReusedConversionFollowsTheClientsFormat)
{
    const Shape s = makeShape(4, 4);
    CursorState state;
    ASSERT_TRUE(buildRich(state, s, 0, 0, kRgb565));
    // Hotspot and format change together while the image stays the same, so a cached conversion
    // checked against the image alone would hand 16-bit pixels to an 8-bit client.
    ASSERT_TRUE(buildRich(state, s, 1, 1, kBgr233));
    EXPECT_EQ(state.bodyPixels(), translated(s.image, kBgr233));
}

TEST_F(CursorStateTest, WritesOnePseudoRectThenNothing)
{
    const Shape s = makeShape(9, 2);
    CursorState state;
    ASSERT_TRUE(buildRich(state, s, 4, 1, kRgb565));
    RecordingBuffer out;
    state.write(out);
    // The hotspot (4, 1) stands where a rectangle has its position, followed by the size 9 x 2 and
    // the encoding number, all most significant byte first. The body is 36 bytes of 16-bit pixels
    // and then 2 mask bytes per row.
    const std::vector<uint8_t> header = {0, 4, 0, 1, 0, 9, 0, 2, 0xFF, 0xFF, 0xFF, 0x11};
    ASSERT_EQ(out.bytes.size(), header.size() + 9 * 2 * 2 + 2 * 2);
    EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin(), out.bytes.begin() + 12), header);
    EXPECT_EQ(std::vector<uint8_t>(out.bytes.end() - 4, out.bytes.end()), s.mask);
    // Writing uses the shape up. The second write adds nothing, so the total stays at 12 + 40
    // bytes.
    EXPECT_FALSE(state.isReady());
    state.write(out);
    EXPECT_EQ(out.bytes.size(), header.size() + 40) << "a shape is written once";

    RecordingBuffer alphaOut(true);
    ASSERT_TRUE(buildAlpha(state, s));
    state.write(alphaOut);
    // The own protocol writes the same fields least significant byte first. The alpha form adds
    // four zero bytes before the pixels, which take 4 bytes each with no mask after them.
    const std::vector<uint8_t> alphaHeader = {1, 0, 2, 0, 9, 0, 2, 0, 0xC6, 0xFE, 0xFF, 0xFF, 0, 0, 0, 0};
    ASSERT_EQ(alphaOut.bytes.size(), alphaHeader.size() + 9 * 2 * 4);
    EXPECT_EQ(std::vector<uint8_t>(alphaOut.bytes.begin(), alphaOut.bytes.begin() + 16), alphaHeader);
}

TEST_F(CursorStateTest, ScalingFollowsTheResizeFactor)
{
    serverConfig().resizeCursor = true;
    const Shape s = makeShape(4, 6);
    struct Case {
        double factor;
        int32_t w, h, hx, hy;
    } cases[] = {{1.005, 4, 6, 1, 2}, {2.0, 8, 12, 2, 4}, {0.5, 2, 3, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.factor);
        CursorState state;
        ASSERT_TRUE(buildAlpha(state, s));
        state.scale(c.factor, color.binding());
        EXPECT_EQ(state.shapeWidth(), c.w);
        EXPECT_EQ(state.shapeHeight(), c.h);
        EXPECT_EQ(state.shapeHotX(), c.hx);
        EXPECT_EQ(state.shapeHotY(), c.hy);
        EXPECT_EQ(state.bodyPixels().size(), size_t(c.w) * c.h * 4);
        // If the comparison used the scaled pixels instead, an unchanged cursor would look new on
        // every capture and be sent over and over.
        EXPECT_FALSE(buildAlpha(state, s)) << "the change test keeps comparing the unscaled capture";
    }
    CursorState tiny;
    const Shape dot = makeShape(1, 1);
    ASSERT_TRUE(buildAlpha(tiny, dot));
    // 1 * 0.2 would round to nothing, so each side is held at one pixel at least.
    tiny.scale(0.2, color.binding());
    EXPECT_EQ(tiny.shapeWidth(), 1);
    EXPECT_EQ(tiny.shapeHeight(), 1);

    serverConfig().resizeCursor = false;
    CursorState off;
    ASSERT_TRUE(buildAlpha(off, s));
    off.scale(2.0, color.binding());
    EXPECT_EQ(off.shapeWidth(), 4) << "scaling is off unless asked for";
}

// A rich shape is resampled as 32-bit pixels and then translated, whatever the client's pixel size.
TEST_F(CursorStateTest, RichScalingResamplesBeforeTranslating)
{
    serverConfig().resizeCursor = true;
    const Shape s = makeShape(5, 3);
    const Image scaled = doubled(s);
    for (const PixelFormat &client : {kBgr233, kRgb565, kRgb24, nativePixelFormat()}) {
        SCOPED_TRACE(int(client.bitsPerPixel));
        CursorState state;
        ASSERT_TRUE(buildRich(state, s, 2, 1, client));
        state.scale(2.0, color.binding());
        // In the native format there is nothing to translate and the resampled pixels are the body
        // as they are.
        EXPECT_EQ(state.bodyPixels(), client == nativePixelFormat() ? scaled.pixels : translated(scaled, client));
        // Ten pixels per row give 0xFF, 0xC0. The scaled mask has its six padding bits clear,
        // although they were set in the source mask.
        std::vector<uint8_t> mask;
        for (int row = 0; row < 6; ++row)
            mask.insert(mask.end(), {0xFF, 0xC0});
        EXPECT_EQ(state.bodyMask(), mask);
    }
}

// A waiting rich shape is made again in the client's new format, at the size it was scaled to;
// alpha shapes do not depend on the format.
TEST_F(CursorStateTest, WaitingShapeFollowsTheClientsNewFormat)
{
    serverConfig().resizeCursor = true;
    const Shape s = makeShape(5, 3);
    const Image scaled = doubled(s);
    CursorState state;
    ASSERT_TRUE(buildRich(state, s, 2, 1, nativePixelFormat()));
    state.scale(2.0, color.binding());
    const std::vector<uint8_t> mask = state.bodyMask();
    state.followClientFormat(kRgb565, color.binding());
    EXPECT_EQ(state.bodyPixels(), translated(scaled, kRgb565));
    EXPECT_EQ(state.bodyMask(), mask);
    EXPECT_EQ(state.shapeWidth(), 10);
    // This conversion has to start from the 32-bit scaled pixels too. Taking it from the 16-bit
    // body would begin with colours already reduced.
    state.followClientFormat(kBgr233, color.binding());
    EXPECT_EQ(state.bodyPixels(), translated(scaled, kBgr233));

    // This build replaces the waiting rich shape, and the same format change must now leave the
    // body alone.
    ASSERT_TRUE(buildAlpha(state, makeShape(2, 2)));
    const std::vector<uint8_t> alphaBody = state.bodyPixels();
    state.followClientFormat(kRgb565, color.binding());
    EXPECT_EQ(state.bodyPixels(), alphaBody);
}

TEST(CursorScaling, BilinearSamplesFromTheTopLeftCorner)
{
    // One row of two pixels, stretched to four: 0, halfway, 255, 255.
    const uint8_t src[8] = {0, 10, 200, 255, 255, 30, 100, 255};
    uint8_t dst[16] = {};
    scaleRgbaBilinear(src, 2, 1, dst, 4, 1);
    // Output column x samples the source at x / 2. Column 1 falls halfway, where (0 + 255) / 2 is
    // cut to 127, and column 3 at 1.5 has no right-hand neighbour, so it repeats the last pixel.
    const uint8_t expected[16] = {0, 10, 200, 255, 127, 20, 150, 255, 255, 30, 100, 255, 255, 30, 100, 255};
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 16), std::vector<uint8_t>(expected, expected + 16));
}

TEST(CursorScaling, MaskTakesTheNearestSourceBit)
{
    // 3 x 2: rows 101 and 010; doubled to 6 x 4 each bit becomes a 2 x 2 block.
    const std::vector<uint8_t> mask = {0xA0, 0x40};
    // Row 101 becomes 110011 plus two padding bits, 0xCC, and row 010 becomes 0x30; both appear
    // twice.
    EXPECT_EQ(scaleMask(mask, 3, 2, 6, 4), (std::vector<uint8_t>{0xCC, 0xCC, 0x30, 0x30}));
    // Shrunk to one pixel, the mask takes the top left source bit, which is set.
    EXPECT_EQ(scaleMask(mask, 3, 2, 1, 1), (std::vector<uint8_t>{0x80}));
}

// Cursor shapes see the colour matrix, grayscale and night mode of the frames; alpha comes from the
// capture whatever the filters do.
TEST_F(CursorStateTest, ShapesPassThroughTheColourFilters)
{
    serverConfig().grayMode = true;
    serverConfig().grayRed = serverConfig().grayGreen = serverConfig().grayBlue = true;
    serverConfig().nightMode = true;
    serverConfig().nightBrightness = 50;
    Shape s = makeShape(4, 3);
    s.image.pixels[3] = 128;
    Image gray = s.image;
    // Three rows by four columns, in the order top, left, bottom, right.
    const Rect all{0, 0, 3, 4};
    // The expected colours are made in the order grayscale first, then night mode in place on that
    // result. The source image stays unfiltered so that its alpha can be compared below.
    applyGrayscale(all, gray, s.image, true, true, true);
    applyNightMode(all, gray);

    CursorState alphaState;
    ASSERT_TRUE(buildAlpha(alphaState, s));
    const std::vector<uint8_t> &body = alphaState.bodyPixels();
    for (size_t i = 0; i < 12; ++i) {
        const uint8_t a = s.image.pixels[i * 4 + 3];
        ASSERT_EQ(body[i * 4 + 3], a) << i;
        // Filtered colours stay premultiplied: none above its alpha.
        ASSERT_EQ(body[i * 4 + 1], std::min(gray.pixels[i * 4 + 1], a)) << i;
    }

    CursorState richState;
    ASSERT_TRUE(buildRich(richState, s, 0, 0, kRgb565));
    // A rich shape gets the filtered colours without the limit to alpha, and the filters run
    // before the reduction to 16 bits.
    EXPECT_EQ(richState.bodyPixels(), translated(gray, kRgb565));
}
