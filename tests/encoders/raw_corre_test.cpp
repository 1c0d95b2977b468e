/*
 * Encodes generated pictures with the raw and CoRRE encoders, reads the bytes back with a
 * reference decoder and compares the result with a fresh translation of the same picture. Other
 * tests pin exact payload bytes for tiny pictures, the splitting of large rects, the refusal of
 * rects outside the image, and the colour translator that encoders share through an EncoderSet.
 * Encoders write into a RecordingBuffer, which the tests clear before a payload they want to see
 * alone. Rect's brace form takes top, left, bottom, right, while fromXywh takes x, y, width,
 * height.
 */
#include "server/base/ServerConfig.h"
#include "server/encoders/Color.h"
#include "server/encoders/CorreEncoder.h"
#include "server/encoders/EncoderSet.h"
#include "server/encoders/FormatRules.h"
#include "server/encoders/RawEncoder.h"
#include "tests/core/support/RecordingBuffer.h"
#include "tests/encoders/support/ConfigGuard.h"
#include "tests/encoders/support/ReferenceDecoder.h"
#include "tests/encoders/support/TestFormats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Vymora;
using namespace Vymora::Test;

namespace {

struct ClientCase {
    std::string name;
    PixelFormat format;
    bool dither;
    int tolerance; // channel levels may stray this many steps from the source colour
};

// Source channel c (0..255) against a decoded level of a channel with maximum max.
bool levelClose(uint32_t level, uint32_t c, uint32_t max, int steps)
{
    // A channel without levels has no scale to compare on; it must simply decode as 0.
    if (max == 0)
        return level == 0;
    // Adding 127 rounds to the nearest level. For c = 200 and max = 31 this gives 6327 / 255 = 24,
    // while the 5-6-5 bytes expected further down (0xCE59) hold 25, so such a format needs a
    // tolerance of one step.
    const int expect = int((c * max + 127) / 255);
    // Both sides are made signed first, since an unsigned level below the expected one would wrap
    // to a huge difference.
    return std::abs(int(level) - expect) <= steps;
}

// Checks the decoded colour of every pixel against the source picture, independently of the translator.
void expectCloseToSource(const Canvas &canvas, const Image &src, const Rect &rect, const ClientCase &c)
{
    const PixelFormat &f = c.format;
    // Without green and blue the whole pixel value counts as a gray level from 0 to 255 and is
    // compared with the weighted brightness of the source. The weights 77, 150 and 29 add up to
    // 256, so the shift by 8 keeps white at 255.
    const bool gray = f.greenMax == 0 && f.blueMax == 0;
    int bad = 0;
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        for (int32_t x = rect.left; x < rect.right; ++x) {
            // The source holds four bytes per pixel in the order blue, green, red, unused, hence
            // p[2] for red.
            const uint8_t *p = src.row(y) + 4 * x;
            const uint32_t v = const_cast<Canvas &>(canvas).at(x, y);
            const uint32_t r = (v >> f.redShift) & f.redMax, g = (v >> f.greenShift) & f.greenMax,
                           b = (v >> f.blueShift) & f.blueMax;
            const bool ok = gray ? levelClose(v, (77u * p[2] + 150u * p[1] + 29u * p[0]) >> 8, 255, c.tolerance)
                                 : levelClose(r, p[2], f.redMax, c.tolerance)
                                     && levelClose(g, p[1], f.greenMax, c.tolerance)
                                     && levelClose(b, p[0], f.blueMax, c.tolerance);
            // Every bad pixel is counted but only the first three are reported, so a wholly wrong
            // picture does not flood the log.
            if (!ok && ++bad < 4)
                ADD_FAILURE() << "pixel " << x << "," << y << " decoded as " << std::hex << v;
        }
}

// The picture a fresh translator makes of the rect, as pixel values with the mask applied.
void paintTranslated(const Image &src, const Rect &rect, const PixelFormat &format, uint32_t mask, Canvas &canvas)
{
    // A new translator for each call takes no state over from the ones the encoders under test
    // have been using.
    Color color;
    color.setFormats(format, src.format);
    // The result is read at the same coordinates as the source. Canvas pixels outside the rect
    // stay untouched, so several pieces can be painted into one canvas one after the other.
    const Image &out = color.convert(rect, src);
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        for (int32_t x = rect.left; x < rect.right; ++x)
            canvas.at(x, y) = pixelValue(out, x, y) & mask;
}

} // namespace

TEST(RawAndCorre, ClientFormatsDecodeToTheTranslatedPicture)
{
    // Tolerance 0 demands the exact source level; 1 leaves room for the rounding of coarser
    // channels and of the gray value.
    const std::vector<ClientCase> cases = {
        {"BGRX", nativePixelFormat(), false, 0},
        {"RGBX", rgbx32(), false, 0},
        {"depth 24 big-endian", depth24BigEndian(), false, 0},
        {"565 little-endian", rgb565(false), false, 1},
        {"565 big-endian", rgb565(true), false, 1},
        {"555", rgb555(), false, 1},
        {"3-3-2", bgr332(), false, 1},
        {"2-2-2 dithered", rgb222(), true, 1},
        {"red-only 8-bit", redOnly8(), false, 1},
    };
    const Image src = patternImage(150, 140);
    // Whole rows take the fast paths, the inner rect the tables.
    const Rect rects[] = {Rect{0, 0, 140, 150}, Rect::fromXywh(3, 5, 140, 130)};
    for (const ClientCase &c : cases) {
        ConfigGuard config;
        // Set before any translator of this case is created, so the expected picture and both
        // encoders work under the same dither choice.
        config->forceFormatDither = c.dither;
        for (const Rect &rect : rects) {
            SCOPED_TRACE(c.name + (rect.left == 0 ? " whole rows" : " inner rect"));
            // CoRRE drops bits outside the channels but keeps the top byte of 32-bit pixels, so
            // the expected values are masked the same way. Raw is compared with all bits.
            const uint32_t mask = channelMask(c.format) | (c.format.bitsPerPixel == 32 ? 0xFF000000u : 0);
            // Pieces narrower than the image take the tables, so CoRRE is compared piece by piece.
            Canvas want{150, 140, std::vector<uint32_t>(150 * 140)};
            // Copied while want is still blank; after the next line it would already hold the
            // picture of the whole rect.
            Canvas wantPieces = want;
            paintTranslated(src, rect, c.format, ~0u, want);

            RecordingBuffer raw;
            EncoderSet rawSet(&raw, c.format);
            ASSERT_TRUE(rawSet.select(0)->encodeRect(rect, &src));
            Canvas rawCanvas{150, 140, std::vector<uint32_t>(150 * 140)};
            // The decoder returns how many bytes it used. Equality with the payload size shows
            // that nothing is left over after the last pixel.
            ASSERT_EQ(decodeRaw(raw.bytes.data(), raw.bytes.size(), c.format, rect.left, rect.top, rect.width(),
                                rect.height(), rawCanvas),
                      raw.bytes.size());

            RecordingBuffer corre;
            EncoderSet correSet(&corre, c.format);
            Encoder *encoder = correSet.select(4);
            std::vector<Rect> pieces;
            encoder->splitRect(rect, pieces);
            // Pieces are at most 128 on a side: 150 x 140 splits into 128 + 22 by 128 + 12, and
            // 140 x 130 into 128 + 12 by 128 + 2, so both rects give a 2 x 2 grid.
            ASSERT_EQ(pieces.size(), 4u);
            Canvas correCanvas{150, 140, std::vector<uint32_t>(150 * 140)};
            size_t used = 0;
            for (const Rect &piece : pieces) {
                paintTranslated(src, piece, c.format, mask, wantPieces);
                // Decoding starts at the first byte, so the payload of the previous piece has to
                // go first.
                corre.bytes.clear();
                ASSERT_TRUE(encoder->encodeRect(piece, &src));
                used = decodeCorre(corre.bytes.data(), corre.bytes.size(), c.format, false, piece.left, piece.top,
                                   piece.width(), piece.height(), correCanvas);
                ASSERT_EQ(used, corre.bytes.size());
            }

            int bad = 0;
            for (int32_t y = rect.top; y < rect.bottom; ++y)
                for (int32_t x = rect.left; x < rect.right; ++x) {
                    // Each encoder has its own expected picture, because translating piece by
                    // piece may take another path than translating the whole rect.
                    if ((rawCanvas.at(x, y) != want.at(x, y) || correCanvas.at(x, y) != wantPieces.at(x, y))
                        && ++bad < 4)
                        ADD_FAILURE() << x << "," << y << ": raw " << rawCanvas.at(x, y) << " corre "
                                      << correCanvas.at(x, y) << " translated " << want.at(x, y) << " / "
                                      << wantPieces.at(x, y);
                }
            // The comparison above uses the same Color class on both sides and would miss a
            // mistake in it; this one works from the source bytes alone.
            expectCloseToSource(rawCanvas, src, rect, c);
        }
    }
}

TEST(Corre, SplitsIntoAGridOfPiecesRowByRow)
{
    RecordingBuffer out;
    CorreEncoder encoder(&out, nativePixelFormat());
    std::vector<Rect> pieces;
    // 300 splits into 128 + 128 + 44 in both directions, which makes nine pieces, with the short
    // ones at the right and bottom edges.
    encoder.splitRect(Rect::fromXywh(10, 20, 300, 300), pieces);
    const std::vector<Rect> expected = {
        Rect::fromXywh(10, 20, 128, 128),   Rect::fromXywh(138, 20, 128, 128),  Rect::fromXywh(266, 20, 44, 128),
        Rect::fromXywh(10, 148, 128, 128),  Rect::fromXywh(138, 148, 128, 128), Rect::fromXywh(266, 148, 44, 128),
        Rect::fromXywh(10, 276, 128, 44),   Rect::fromXywh(138, 276, 128, 44),  Rect::fromXywh(266, 276, 44, 44),
    };
    EXPECT_EQ(pieces, expected);
    pieces.clear();
    // A rect of zero height is not dropped: it comes back as one piece, unchanged.
    encoder.splitRect(Rect::fromXywh(5, 5, 128, 0), pieces);
    EXPECT_EQ(pieces, std::vector<Rect>{Rect::fromXywh(5, 5, 128, 0)});
}

namespace {

// An image already in the client's format, built from rows of pixel values.
Image valueImage(const PixelFormat &format, const std::vector<std::vector<uint32_t>> &rows)
{
    Image image;
    // The first row sets the width, so rows must not be empty and all must have equal length; the
    // index below packs them without padding.
    image.allocate(int32_t(rows[0].size()), int32_t(rows.size()), format);
    const int bytes = format.bytesPerPixel();
    // Byte i takes the bits its format stores there: 0x7C1F becomes 1F 7C in little-endian order
    // and 7C 1F in big-endian order.
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x)
            for (int i = 0; i < bytes; ++i)
                image.pixels[(y * rows[y].size() + x) * size_t(bytes) + size_t(i)] =
                    uint8_t(rows[y][x] >> (8 * (format.bigEndian ? bytes - 1 - i : i)));
    return image;
}

std::vector<std::vector<uint32_t>> filled(int w, int h, uint32_t v)
{
    return std::vector<std::vector<uint32_t>>(size_t(h), std::vector<uint32_t>(size_t(w), v));
}

std::vector<uint8_t> correBytes(const Image &image)
{
    // The image's own format serves as the client format, so the payload shows the given pixel
    // values without a colour change. EXPECT is used because gtest's ASSERT macros cannot stand in
    // a function that returns a value.
    RecordingBuffer out;
    CorreEncoder encoder(&out, image.format);
    EXPECT_TRUE(encoder.encodeRect(Rect{0, 0, image.height, image.width}, &image));
    return out.bytes;
}

} // namespace

TEST(Corre, PayloadsOfSmallPictures)
{
    // A payload is a four-byte subrect count and the background pixel, then for each subrect its
    // pixel and one byte each for x, y, width and height. A plain picture ends after the
    // background.
    const PixelFormat f8 = bgr332();
    EXPECT_EQ(correBytes(valueImage(f8, filled(6, 3, 0x2A))), (std::vector<uint8_t>{0, 0, 0, 0, 0x2A}));
    EXPECT_EQ(correBytes(valueImage(nativePixelFormat(), filled(3, 6, 0x00102030))),
              (std::vector<uint8_t>{0, 0, 0, 0, 0x30, 0x20, 0x10, 0x00}));

    auto block = filled(8, 8, 0);
    for (int y = 2; y < 5; ++y)
        for (int x = 1; x < 3; ++x)
            block[y][x] = 7;
    // One subrect on background 0: colour 7 at x 1, y 2, 2 wide and 3 high.
    EXPECT_EQ(correBytes(valueImage(f8, block)), (std::vector<uint8_t>{0, 0, 0, 1, 0, 7, 1, 2, 2, 3}));

    // 16 pixels or fewer: the top-left pixel is the background whatever covers the rest.
    auto mostlyFive = filled(4, 4, 5);
    mostlyFive[0][0] = 1;
    const std::vector<uint8_t> small = correBytes(valueImage(f8, mostlyFive));
    // Guards the two index reads that follow.
    ASSERT_GE(small.size(), 5u);
    EXPECT_EQ(small[3], 2); // two subrects of colour 5 around the corner
    EXPECT_EQ(small[4], 1);

    // Equal areas, tall 2 x 3 against wide 3 x 2: the tall one is taken.
    auto tie = filled(5, 4, 0);
    tie[0][0] = tie[0][1] = tie[0][2] = tie[1][0] = tie[1][1] = tie[1][2] = tie[2][0] = tie[2][1] = 5;
    // After the 2 x 3 subrect at (0, 0), column 2 is left with rows 0 and 1, sent as 1 x 2 at (2,
    // 0).
    EXPECT_EQ(correBytes(valueImage(f8, tie)), (std::vector<uint8_t>{0, 0, 0, 2, 0, 5, 0, 0, 2, 3, 5, 2, 0, 1, 2}));

    // At (0, 0) the tall candidate (3 x 6) beats the wide one (8 x 2).
    auto shape = filled(10, 8, 0);
    for (int x = 0; x < 8; ++x)
        shape[0][x] = shape[1][x] = 5;
    for (int y = 2; y < 6; ++y)
        for (int x = 0; x < 3; ++x)
            shape[y][x] = 5;
    // The areas are 3 * 6 = 18 against 8 * 2 = 16. What remains of the top two rows is 5 x 2 at
    // (3, 0).
    EXPECT_EQ(correBytes(valueImage(f8, shape)),
              (std::vector<uint8_t>{0, 0, 0, 2, 0, 5, 0, 0, 3, 6, 5, 3, 0, 5, 2}));
}

TEST(Corre, MasksFollowThePixelSize)
{
    // 32 bits: two pixels that differ only in the top byte are different colours.
    auto top = filled(4, 1, 0x00112233);
    top[0][3] = 0xFF112233;
    // Index 3 is the low byte of the count: the last pixel becomes a subrect of its own.
    EXPECT_EQ(correBytes(valueImage(nativePixelFormat(), top))[3], 1);

    // 16 bits, 5-5-5: bit 15 lies outside the channels, so it neither splits colours nor gets sent.
    auto spare = filled(4, 1, 0x7C1F);
    spare[0][1] = 0xFC1F;
    EXPECT_EQ(correBytes(valueImage(rgb555(), spare)), (std::vector<uint8_t>{0, 0, 0, 0, 0x1F, 0x7C}));

    // Big-endian 16 bits: the mask is swapped with the bytes.
    PixelFormat be555 = rgb555();
    be555.bigEndian = 1;
    // Read on a little-endian machine, the stored bytes FC 1F form 0x1FFC. Only the swapped mask
    // 0xFF7F clears the spare bit there and leaves 7C 1F; 0x7FFF would keep it.
    EXPECT_EQ(correBytes(valueImage(be555, spare)), (std::vector<uint8_t>{0, 0, 0, 0, 0x7C, 0x1F}));

    // 24 bits: the three bytes in their stored order.
    const PixelFormat f24 = makeFormat(24, 24, false, 255, 255, 255, 16, 8, 0);
    EXPECT_EQ(correBytes(valueImage(f24, filled(2, 2, 0x123456))), (std::vector<uint8_t>{0, 0, 0, 0, 0x56, 0x34, 0x12}));
}

TEST(Corre, CountIsWrittenInTheBufferByteOrder)
{
    RecordingBuffer out(true);
    CorreEncoder encoder(&out, bgr332());
    auto block = filled(8, 8, 0);
    block[3][3] = 1;
    const Image image = valueImage(bgr332(), block);
    ASSERT_TRUE(encoder.encodeRect(Rect{0, 0, 8, 8}, &image));
    // Only the count changes its order; the other fields are single bytes here.
    EXPECT_EQ(out.bytes, (std::vector<uint8_t>{1, 0, 0, 0, 0, 1, 3, 3, 1, 1}));
}

TEST(RawAndCorre, RectsOutsideTheImageAreRefused)
{
    RecordingBuffer out;
    const Image src = patternImage(16, 16);
    RawEncoder raw(&out, nativePixelFormat());
    CorreEncoder corre(&out, nativePixelFormat());
    testing::internal::CaptureStderr();
    // The first rect runs to x = 18 in an image 16 wide, the second starts left of it.
    EXPECT_FALSE(raw.encodeRect(Rect::fromXywh(10, 10, 8, 4), &src));
    EXPECT_FALSE(corre.encodeRect(Rect::fromXywh(-1, 0, 4, 4), &src));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("outside the image"), std::string::npos);
    // Both encoders share this buffer, so neither may write anything before refusing.
    EXPECT_TRUE(out.bytes.empty());
}

TEST(Encoder, OwnColourWithoutASharedOne)
{
    RecordingBuffer out;
    // Built without an EncoderSet, the encoder has to translate with a Color of its own.
    RawEncoder raw(&out, rgb565(false));
    const Image src = solidImage(4, 2, 200, 200, 200);
    ASSERT_TRUE(raw.encodeRect(Rect::fromXywh(1, 0, 2, 1), &src));
    // Gray 200 becomes levels 25, 50 and 25, packed as 0xCE59 and sent low byte first, once for
    // each of the two pixels.
    EXPECT_EQ(out.bytes, (std::vector<uint8_t>{0x59, 0xCE, 0x59, 0xCE}));
    raw.setClientFormat(nativePixelFormat());
    out.bytes.clear();
    ASSERT_TRUE(raw.encodeRect(Rect::fromXywh(0, 1, 1, 1), &src));
    EXPECT_EQ(out.bytes, (std::vector<uint8_t>{200, 200, 200, 0}));
}

TEST(Encoder, SharedColourCountsConversionsAndRebuilds)
{
    RecordingBuffer out;
    EncoderSet set(&out, nativePixelFormat());
    Encoder *raw = set.select(0);
    const Image src = solidImage(4, 2, 200, 200, 200);
    ASSERT_TRUE(raw->encodeRect(Rect{0, 0, 1, 1}, &src));
    EXPECT_EQ(set.sharedColor().uses, 0); // identity
    EXPECT_EQ(out.bytes, (std::vector<uint8_t>{200, 200, 200, 0}));

    // The raw pointer fetched earlier stays in use after this change of format, so the set must
    // keep its encoders alive.
    set.setPixelFormat(rgb565(false));
    Encoder *corre = set.select(4);
    // Both encoders take turns, so the count reaches 599 only if they draw on the same translator.
    for (int i = 0; i < 599; ++i)
        ASSERT_TRUE((i % 2 ? raw : corre)->encodeRect(Rect{0, 1, 1, 2}, &src));
    EXPECT_EQ(set.sharedColor().uses, 599);
    out.bytes.clear();
    ASSERT_TRUE(raw->encodeRect(Rect{0, 1, 1, 2}, &src));
    // The 600th conversion rebuilds the translator and restarts the count, yet its output bytes
    // are the same as before.
    EXPECT_EQ(set.sharedColor().uses, 0);
    EXPECT_TRUE(set.sharedColor().color.formatsSet());
    EXPECT_EQ(out.bytes, (std::vector<uint8_t>{0x59, 0xCE}));
}
