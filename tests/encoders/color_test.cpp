/*
 * Checks the conversion of native 32-bit pixels into the formats a client may ask for, and from
 * 8-bit and 16-bit sources back to native. A Color first gets its two formats through setFormats,
 * which settles its mode; convert then returns an image with the result and translate writes into
 * one supplied by the caller. Single pixels are compared with bytes worked out by hand, and whole
 * patterns with a formula for each format. The remaining tests cover clipping, images that do not
 * match the formats set, reset, and which channel layouts fit into a pixel.
 */
#include "server/base/ServerConfig.h"
#include "server/encoders/Color.h"
#include "server/encoders/FormatRules.h"
#include "tests/encoders/support/ConfigGuard.h"
#include "tests/encoders/support/TestFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Vymora;
using namespace Vymora::Test;

namespace {

// Converts one native pixel placed at (x, y) of an 8 x 4 image, either as part of whole rows or
// as a 1 x 1 rect, and returns the target pixel's bytes.
std::vector<uint8_t> convertPixel(const PixelFormat &target, uint8_t r, uint8_t g, uint8_t b, uint8_t x4,
                                  bool wholeRows, int32_t x = 0, int32_t y = 0)
{
    Image src = solidImage(8, 4, r, g, b);
    // Starting at 3 and stepping by 4 reaches just the fourth byte of each pixel. The marked value
    // shows whether a conversion passes that byte on or replaces it.
    for (size_t i = 3; i < src.pixels.size(); i += 4)
        src.pixels[i] = x4;
    Color color;
    color.setFormats(target, nativePixelFormat());
    const Rect rect = wholeRows ? Rect{0, 0, 4, 8} : Rect::fromXywh(x, y, 1, 1);
    const Image &out = color.convert(rect, src);
    const int bytes = target.bytesPerPixel();
    // The result keeps the source's coordinates, so the pixel is looked up at (x, y) even when the
    // rect was 1 x 1.
    const uint8_t *p = out.row(y) + size_t(x) * size_t(bytes);
    // The bytes are copied out because the image returned by convert may belong to color, which
    // ends with this function.
    return std::vector<uint8_t>(p, p + bytes);
}

struct PixelCase {
    std::string name;
    PixelFormat target;
    uint8_t r, g, b;
    bool dither;
    // The column matters for dithering, where equal colours give different results side by side.
    int32_t x;
    std::vector<uint8_t> wholeRows; // the bytes when the rect spans whole rows
    std::vector<uint8_t> narrow;    // the bytes in a 1 x 1 rect
};

// Green and blue have a maximum of 0, and the converter then writes a gray level into the one
// channel left. With maximum 31 at shift 11, level 100 becomes 100 * 31 / 255 = 12, stored as 12
// << 11: bytes 0x00, 0x60.
PixelFormat redOnly(int bits, bool bigEndian, int max, int shift)
{
    return makeFormat(bits, bits == 32 ? 24 : bits, bigEndian, max, 0, 0, shift, 0, 0);
}

// An 8-bit colour-map client; the server still sends 3-3-2 values as indices.
PixelFormat colourMap332()
{
    PixelFormat f = bgr332();
    f.trueColour = 0;
    return f;
}

} // namespace

TEST(Color, PixelsOfCommonAndOddTargets)
{
    // For 200 in 565, the run converter keeps the top bits: 200 >> 3 = 25 and 200 >> 2 = 50, which
    // make 0xCE59. The tables round 200 * 31 / 255 to 24 and 200 * 63 / 255 to 49, which make
    // 0xC638. Dithered 2-2-2 adds 0 at x 0, so 60 >> 6 = 0, but 32 at x 1, so 92 >> 6 = 1 in each
    // field: 0x15.
    const std::vector<PixelCase> cases = {
        // Run converters keep the top bits wherever the rect lies; the tables round.
        {"565 little-endian", rgb565(false), 200, 200, 200, false, 0, {0x59, 0xCE}, {0x59, 0xCE}},
        {"565 with blue on top goes through tables", makeFormat(16, 16, false, 31, 63, 31, 0, 5, 11),
         200, 200, 200, false, 0, {0x38, 0xC6}, {0x38, 0xC6}},
        {"565 big-endian is written high byte first", rgb565(true), 200, 200, 200, false, 0,
         {0xC6, 0x38}, {0xC6, 0x38}},
        {"555", rgb555(), 200, 100, 50, false, 0, {0x86, 0x65}, {0x86, 0x65}},
        {"3-3-2 with red low", bgr332(), 200, 100, 50, false, 0, {0x1E}, {0x1E}},
        {"2-2-2 dithered at x 0", rgb222(), 60, 60, 60, true, 0, {0x00}, {0x00}},
        {"2-2-2 dithered at x 1", rgb222(), 60, 60, 60, true, 1, {0x15}, {0x15}},
        {"2-2-2 undithered", rgb222(), 200, 100, 50, false, 0, {0x34}, {0x34}},
        {"24-bit big-endian still least significant first",
         makeFormat(24, 24, true, 255, 255, 255, 16, 8, 0), 1, 2, 3, false, 0, {3, 2, 1}, {3, 2, 1}},
        {"24-bit RGB", makeFormat(24, 24, false, 255, 255, 255, 0, 8, 16), 1, 2, 3, false, 0, {1, 2, 3},
         {1, 2, 3}},
        {"24-bit BGR", makeFormat(24, 24, false, 255, 255, 255, 16, 8, 0), 1, 2, 3, false, 0, {3, 2, 1},
         {3, 2, 1}},
        {"18-bit in 24", makeFormat(24, 18, false, 63, 63, 63, 0, 8, 16), 200, 100, 50, false, 0,
         {50, 25, 12}, {50, 25, 12}},
        {"RGBX keeps the fourth byte", rgbx32(), 10, 20, 30, false, 0,
         {10, 20, 30, 0x77}, {10, 20, 30, 0x77}},
        {"depth 24 big-endian", depth24BigEndian(), 10, 20, 30, false, 0, {0, 10, 20, 30}, {0, 10, 20, 30}},
        {"gray 8-bit, max 255", redOnly8(), 100, 50, 200, false, 0, {(77 * 100 + 150 * 50 + 29 * 200) >> 8},
         {(77 * 100 + 150 * 50 + 29 * 200) >> 8}},
        {"gray 8-bit, max 7", redOnly(8, false, 7, 0), 100, 50, 200, false, 0, {(200 + 100 + 100) >> 7},
         {(200 + 100 + 100) >> 7}},
        {"gray 8-bit, max 100, shift ignored", redOnly(8, false, 100, 5), 100, 50, 200, false, 0,
         {uint8_t((100 * 100) >> 8)}, {uint8_t((100 * 100) >> 8)}},
        {"gray 16-bit stays low byte first", redOnly(16, true, 31, 11), 100, 50, 200, false, 0,
         {0x00, 12 << 3}, {0x00, 12 << 3}},
        {"gray 32-bit at shift 8", redOnly(32, false, 255, 8), 100, 50, 200, false, 0, {0, 100, 0, 255},
         {0, 100, 0, 255}},
        {"gray 32-bit at shift 24 uses the fourth byte", redOnly(32, false, 255, 24), 100, 50, 200, false, 0,
         {0, 0, 0, 100}, {0, 0, 0, 100}},
        {"gray 24-bit with the level outside the pixel", redOnly(24, false, 255, 40), 100, 50, 200, false, 0,
         {0, 0, 0}, {0, 0, 0}},
        // Shifts at or past 32 drop the channel instead of shifting by the word's width.
        {"red shifted out of the word", makeFormat(32, 24, false, 255, 255, 255, 32, 8, 0), 10, 20, 30, false, 0,
         {30, 20, 0, 0}, {30, 20, 0, 0}},
        {"8-bit with a huge maximum", makeFormat(8, 8, false, 1000, 1, 1, 0, 200, 7), 255, 0, 255, false, 0,
         {0xE8}, {0xE8}},
    };
    for (const PixelCase &c : cases) {
        SCOPED_TRACE(c.name);
        ConfigGuard config;
        // Set before convertPixel builds its Color, so the conversion runs with the switch this
        // case asks for.
        config->forceFormatDither = c.dither;
        // Each pixel is converted both ways, since a client receives it now in a wide rect, now in
        // a narrow one, and must see the same colour.
        EXPECT_EQ(convertPixel(c.target, c.r, c.g, c.b, 0x77, true, c.x), c.wholeRows);
        EXPECT_EQ(convertPixel(c.target, c.r, c.g, c.b, 0x77, false, c.x), c.narrow);
    }
}

TEST(Color, NarrowSourcesUseTruncatingTables)
{
    // 8-bit source 3-3-2 (red low): red 4 gives 4 * 255 / 7 = 145 (truncated, not 146).
    Image src8;
    src8.allocate(2, 1, bgr332());
    src8.pixels = {4, 7 << 3};
    Color color;
    color.setFormats(nativePixelFormat(), bgr332());
    // The source's pixel size chooses the mode: 8 bits give Table8 here and 16 bits give Table16
    // below.
    EXPECT_EQ(color.mode(), ColorMode::Table8);
    const Image &out8 = color.convert(Rect{0, 0, 1, 2}, src8);
    // The native format holds red at bit 16 and green at bit 8, so the second pixel, green 7 of 7,
    // reads as 255 << 8.
    EXPECT_EQ(pixelValue(out8, 0, 0), 145u << 16);
    EXPECT_EQ(pixelValue(out8, 1, 0), 255u << 8);

    // 16-bit 565 source: red 24 -> 197, green 49 -> 198, blue 24 -> 197.
    Image src16;
    src16.allocate(1, 1, rgb565(false));
    // Low byte first this is 0xC638. Red is 24 * 255 / 31 = 197.4 and green 49 * 255 / 63 = 198.3,
    // both cut.
    src16.pixels = {0x38, 0xC6};
    // The same Color is given a new source format, so the 8-bit tables from above must no longer
    // be used.
    color.setFormats(nativePixelFormat(), rgb565(false));
    EXPECT_EQ(color.mode(), ColorMode::Table16);
    EXPECT_EQ(pixelValue(color.convert(Rect{0, 0, 1, 1}, src16), 0, 0), 197u << 16 | 198u << 8 | 197u);
}

TEST(Color, IdentityHandsBackTheSourceAndTranslateCopies)
{
    Image src = patternImage(16, 8);
    Color color;
    color.setFormats(nativePixelFormat(), nativePixelFormat());
    EXPECT_EQ(color.mode(), ColorMode::Identity);
    // The addresses are compared: with equal formats nothing is copied, so the result lives only
    // as long as src does.
    EXPECT_EQ(&color.convert(Rect{0, 0, 8, 16}, src), &src);

    Image dst = solidImage(16, 8, 0, 0, 0);
    // translate has to fill the caller's image even when the formats are equal. The rect covers
    // columns 3 to 6 and rows 2 to 4; the rest of dst must stay 0.
    color.translate(Rect::fromXywh(3, 2, 4, 3), dst, src);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            const bool inside = x >= 3 && x < 7 && y >= 2 && y < 5;
            EXPECT_EQ(pixelValue(dst, x, y), inside ? pixelValue(src, x, y) : 0u) << x << "," << y;
        }
}

TEST(Color, EmptyRectsAndOutOfRangeRectsWriteNothingOutside)
{
    Image src = patternImage(8, 4);
    Image dst;
    dst.allocate(8, 4, rgb565(false));
    // A filler byte makes writes visible: the number of bytes still holding it tells how many were
    // left alone.
    std::fill(dst.pixels.begin(), dst.pixels.end(), 0xAB);
    Color color;
    color.setFormats(rgb565(false), nativePixelFormat());
    // One rect without width and one without height: neither may write a byte.
    color.translate(Rect::fromXywh(2, 1, 0, 3), dst, src);
    color.translate(Rect::fromXywh(2, 1, 3, 0), dst, src);
    EXPECT_EQ(std::count(dst.pixels.begin(), dst.pixels.end(), 0xAB), long(dst.pixels.size()));
    // A rect reaching past the image is cut at its edge.
    color.translate(Rect::fromXywh(6, 3, 10, 10), dst, src);
    // Of the 10 x 10 rect, columns 6 and 7 of row 3 lie inside the image: 2 pixels of 2 bytes, so
    // 4 bytes change. The count holds as long as no converted byte happens to be 0xAB.
    EXPECT_EQ(std::count(dst.pixels.begin(), dst.pixels.end(), 0xAB), long(dst.pixels.size()) - 4);
}

TEST(Color, ImagesAreIndexedWithTheFormatsTheTablesWereBuiltFor)
{
    Image src = patternImage(8, 2);
    Color color;
    color.setFormats(rgb565(true), nativePixelFormat());
    // Kept as a copy, because the next convert on the same Color may write over the image it
    // returned.
    const Image expected = color.convert(Rect{0, 1, 2, 8}, src);

    // Same pixels, but the image claims 16-bit channel maxima: the stored masks still apply.
    Image odd = src;
    // The pixels keep their size of 4 bytes and only the described channels differ. Indexing by
    // these maxima would reach far past tables built for channels of 8 bits.
    odd.format = makeFormat(32, 24, false, 65535, 65535, 65535, 0, 0, 0);
    const Image &got = color.convert(Rect{0, 1, 2, 8}, odd);
    EXPECT_EQ(got.pixels, expected.pixels);

    // An image of another pixel size is left alone rather than read past its end.
    Image small;
    small.allocate(8, 2, rgb565(false));
    Image dst;
    dst.allocate(8, 2, rgb565(true));
    // The Color was set up for 4-byte sources and small has 2 bytes per pixel, so nothing may be
    // written. The check counts on allocate having filled dst with zeros.
    color.translate(Rect{0, 0, 2, 8}, dst, small);
    EXPECT_EQ(std::count(dst.pixels.begin(), dst.pixels.end(), 0), long(dst.pixels.size()));
}

TEST(Color, ResetKeepsTheModeAndTheNextSetFormatsRebuilds)
{
    Image src = patternImage(4, 4);
    Color color;
    color.setFormats(bgr332(), nativePixelFormat());
    // The bytes are copied before reset, so the comparison at the end does not depend on what the
    // Color still holds.
    const std::vector<uint8_t> before = color.convert(Rect{0, 1, 4, 3}, src).pixels;
    color.reset();
    EXPECT_EQ(color.mode(), ColorMode::Channels);
    EXPECT_FALSE(color.formatsSet());
    // The formats are the same as before reset, and they still must not be taken for no change:
    // the conversion has to work again.
    color.setFormats(bgr332(), nativePixelFormat());
    EXPECT_TRUE(color.formatsSet());
    EXPECT_EQ(color.convert(Rect{0, 1, 4, 3}, src).pixels, before);
}

TEST(FormatRules, ChannelsMustFitThePixel)
{
    struct Case {
        const char *name;
        PixelFormat format;
        bool fits;
    };
    // A palette format has no use for channel shifts, so even 200 must pass here.
    PixelFormat palette = makeFormat(8, 8, false, 0, 0, 0, 200, 200, 200);
    palette.trueColour = 0;
    // A channel fits when its shift plus the bits of its maximum stay within the pixel. 255 takes
    // 8 bits, so shift 24 ends exactly at 32 and shift 25 ends at 33. Green 63 at shift 11 needs 6
    // + 11 = 17 bits of 16. A maximum of 0 takes no bits, so its shift does not count.
    const Case cases[] = {
        {"native", nativePixelFormat(), true},
        {"565", rgb565(false), true},
        {"3-3-2", bgr332(), true},
        {"red at the top of 32 bits", makeFormat(32, 24, false, 255, 255, 255, 24, 8, 0), true},
        {"red one bit past 32", makeFormat(32, 24, false, 255, 255, 255, 25, 8, 0), false},
        {"shift 32 with maximum 0", makeFormat(32, 24, false, 255, 255, 0, 16, 8, 32), true},
        {"green past 16 bits", makeFormat(16, 16, false, 31, 63, 31, 11, 11, 0), false},
        {"one-byte red-only ignores its shift", makeFormat(8, 8, false, 255, 0, 0, 40, 0, 0), true},
        {"two-byte red-only must fit", makeFormat(16, 16, false, 31, 0, 0, 12, 0, 0), false},
        {"16-bit maximum in 8 bits", makeFormat(8, 8, false, 65535, 1, 1, 0, 0, 0), false},
        {"palette formats are judged elsewhere", palette, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pixelFormatFits(c.format), c.fits) << c.name;
}

TEST(Color, RunsFollowThePixelRuleWhereverTheRectLies)
{
    // Holds each number from 0 to 15 once. It is static so that the lambdas below can use it
    // without a capture; a lambda with a capture would not convert to the plain function pointer
    // Rule.
    static const uint8_t bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    using Rule = uint32_t (*)(uint32_t r, uint32_t g, uint32_t b, int32_t x, int32_t y);
    struct Case {
        const char *name;
        PixelFormat target;
        bool dither;
        Rule rule;
    };
    // Each rule gives the expected pixel value for one colour at one place. The RGBX rule expects
    // the column number in the fourth byte, since that byte is passed on from the source pattern.
    const Case cases[] = {
        {"565", rgb565(false), false,
         [](uint32_t r, uint32_t g, uint32_t b, int32_t, int32_t) { return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3; }},
        {"555", rgb555(), false,
         [](uint32_t r, uint32_t g, uint32_t b, int32_t, int32_t) { return (r >> 3) << 10 | (g >> 3) << 5 | b >> 3; }},
        {"3-3-2", bgr332(), false,
         [](uint32_t r, uint32_t g, uint32_t b, int32_t, int32_t) { return r >> 5 | (g >> 5) << 3 | (b >> 6) << 6; }},
        {"3-3-2 colour map", colourMap332(), false,
         [](uint32_t r, uint32_t g, uint32_t b, int32_t, int32_t) { return r >> 5 | (g >> 5) << 3 | (b >> 6) << 6; }},
        {"18-bit in 24", makeFormat(24, 18, false, 63, 63, 63, 0, 8, 16), false,
         [](uint32_t r, uint32_t g, uint32_t b, int32_t, int32_t) { return r >> 2 | (g >> 2) << 8 | (b >> 2) << 16; }},
        {"565 big-endian through the tables", rgb565(true), false,
         [](uint32_t r, uint32_t g, uint32_t b, int32_t, int32_t) {
             // Adding 127 before the division rounds to the nearest level, whereas the
             // little-endian 565 rule above drops the low bits.
             return ((r * 31 + 127) / 255) << 11 | ((g * 63 + 127) / 255) << 5 | (b * 31 + 127) / 255;
         }},
        {"RGBX", rgbx32(), false,
         [](uint32_t r, uint32_t g, uint32_t b, int32_t x, int32_t) { return r | g << 8 | b << 16 | uint32_t(x) << 24; }},
        {"2-2-2 dithered", rgb222(), true,
         [](uint32_t r, uint32_t g, uint32_t b, int32_t x, int32_t y) {
             // The position is taken in the whole image and not in the rect, so pieces converted
             // at different times join without a break in the pattern. The offset reaches 4 * 15 =
             // 60, just under the step of 64 between two levels.
             const uint32_t d = 4u * bayer[y & 3][x & 3];
             // Without the limit, 250 + 60 = 310 would give level 4, which spills out of its two
             // bits into the next channel.
             auto level = [d](uint32_t c) { return std::min(c + d, 255u) >> 6; };
             return level(r) << 4 | level(g) << 2 | level(b);
         }},
        {"3-3-2 dithered", bgr332(), true,
         [](uint32_t r, uint32_t g, uint32_t b, int32_t x, int32_t y) {
             const uint32_t m = bayer[y & 3][x & 3];
             // Red and green have steps of 32 and take at most 2 * 15 = 30. Blue has steps of 64
             // and takes up to 60.
             return (std::min(r + 2 * m, 255u) >> 5) | (std::min(g + 2 * m, 255u) >> 5) << 3
                 | (std::min(b + 4 * m, 255u) >> 6) << 6;
         }},
        {"gray 255", redOnly8(), false,
         [](uint32_t r, uint32_t g, uint32_t b, int32_t, int32_t) { return (77 * r + 150 * g + 29 * b) >> 8; }},
    };
    // An odd width puts pixels in every vector lane and in the scalar tails. The same pixels
    // converted in whole rows, in part of each row and in a single column must give the same
    // bytes, or a client updated piece by piece would show the seams.
    const Image src = patternImage(37, 5);
    // The first rect spans whole rows, the second columns 3 to 33 and the third column 17 alone.
    // All start at row 1, so a dither pattern counted from the rect's top would be caught.
    const Rect rects[] = {Rect{1, 0, 5, 37}, Rect{1, 3, 5, 34}, Rect{1, 17, 5, 18}};
    for (const Case &c : cases) {
        ConfigGuard config;
        config->forceFormatDither = c.dither;
        for (const Rect &rect : rects) {
            SCOPED_TRACE(std::string(c.name) + " from column " + std::to_string(rect.left));
            // A new Color for each rect keeps results of the previous rect from passing for those
            // of this one.
            Color color;
            color.setFormats(c.target, nativePixelFormat());
            const Image &out = color.convert(rect, src);
            for (int32_t y = rect.top; y < rect.bottom; ++y)
                for (int32_t x = rect.left; x < rect.right; ++x) {
                    // Native pixels lie in memory as blue, green, red and a fourth byte, so red is
                    // p[2].
                    const uint8_t *p = src.row(y) + 4 * x;
                    ASSERT_EQ(pixelValue(out, x, y), c.rule(p[2], p[1], p[0], x, y)) << x << "," << y;
                }
        }
    }
}
