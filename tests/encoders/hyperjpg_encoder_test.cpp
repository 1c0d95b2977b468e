/*
 * Drives HyperJPGEncoder through its two routes: encodeTileSet, which fills a payload list and
 * leaves the output buffer alone, and encodeRect, which writes the JPEGs into that buffer. The
 * expected tiles come from splitRect, so tile order ties together the rect, the payloads and the
 * byte stream. Picture checks compare a tile's decoding error with that of a library-made JPEG at
 * equal settings, allowing 0.01 more. Options are read from shared configuration, so a test sets
 * them through a ConfigGuard before the encoder call that depends on them.
 */
#include "server/encoders/EncodePool.h"
#include "server/encoders/EncoderSet.h"
#include "server/encoders/HyperJPGEncoder.h"
#include "server/encoders/JpegChooser.h"
#include "tests/core/support/RecordingBuffer.h"
#include "tests/encoders/support/ConfigGuard.h"
#include "tests/encoders/support/JpegInspect.h"
#include "tests/encoders/support/TestFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace Vymora;
using namespace Vymora::Test;

namespace {

using Payloads = std::vector<Encoder::TilePayload>;

// Noise on the left 256 columns, calm 32x32 panels elsewhere.
Image mixedFrame(int32_t width, int32_t height)
{
    Image frame = solidImage(width, height, 0, 0, 0);
    uint32_t seed = 5;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t *p = frame.pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
            // The generator also steps for calm pixels, so the noise depends on the frame width as
            // well as the position. The uint32_t product wraps modulo 2^32, and the fixed start
            // value gives the same frame on every call.
            seed = seed * 1664525u + 1013904223u;
            if (x < 256) {
                p[0] = uint8_t(seed >> 24), p[1] = uint8_t(seed >> 8), p[2] = uint8_t(seed >> 16) ^ 0x80;
            } else {
                // c runs from 0 to 29, so c * 8 stays at or below 232 and nothing wraps. At x =
                // 256, y = 32 it is 7 + 8 = 15, which gives the bytes 120, 135, 40.
                const int c = ((y / 32) * 7 + (x / 32)) % 30;
                p[0] = uint8_t(c * 8), p[1] = uint8_t(255 - c * 8), p[2] = uint8_t(c % 2 ? 40 : 220);
            }
        }
    }
    return frame;
}

std::vector<Rect> split(Encoder &encoder, const Rect &rect)
{
    std::vector<Rect> tiles;
    encoder.splitRect(rect, tiles);
    return tiles;
}

// Checks that a tile's JPEG has the tile's size, the quality and sampling the chooser picked, and
// decodes as closely as the library's own JPEG at those settings.
void expectTileJpeg(const std::vector<uint8_t> &jpeg, const Image &frame, const Rect &tile, int components)
{
    const JpegHeader header = readJpegHeader(jpeg);
    // A fatal assertion returns from this helper only. The calling test goes on with its next
    // tile.
    ASSERT_TRUE(header.ok);
    EXPECT_EQ(header.width, tile.width());
    EXPECT_EQ(header.height, tile.height());
    EXPECT_EQ(header.components, components);
    // The chooser reads the shared configuration too, so this must run while the settings used for
    // encoding are still in force.
    JpegChoice choice = chooseJpeg(tile, &frame, true);
    // The encoder's floor for small tiles: a 44x44 tile has 1936 pixels and may not go below
    // quality 90.
    if (tile.area() < 4096 && choice.quality < 90)
        choice.quality = 90;
    EXPECT_EQ(header.quality, choice.quality);
    // The chooser's flag is 0 or 1 while the header holds a factor, so 1 becomes 2 (4:2:2) and 0
    // becomes 1 (4:4:4).
    EXPECT_EQ(header.hSamp, 1 + choice.subsampleH);
    EXPECT_EQ(header.vSamp, 1);
    const std::vector<uint8_t> rgb = rgbTriples(frame, tile);
    // An absolute error limit would have to change with content and quality. Measuring the library
    // on the same pixels gives a limit that fits each tile.
    EXPECT_LE(decodedError(jpeg, rgb), libraryError(rgb, tile.width(), tile.height(), components, choice.quality,
                                                    header.hSamp, 1) + 0.01);
}

TEST(HyperJPGEncoder, LargeRectsSplitInto256TilesRowByRow)
{
    RecordingBuffer out;
    HyperJPGEncoder encoder(&out, nativePixelFormat());
    // Tiles are cut from the rect's own corner, not from a grid on the frame: the second column
    // starts at 10 + 256 = 266 and keeps 300 - 256 = 44 pixels.
    const std::vector<Rect> four = split(encoder, Rect::fromXywh(10, 20, 300, 300));
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[0], Rect::fromXywh(10, 20, 256, 256));
    EXPECT_EQ(four[1], Rect::fromXywh(266, 20, 44, 256));
    EXPECT_EQ(four[2], Rect::fromXywh(10, 276, 256, 44));
    EXPECT_EQ(four[3], Rect::fromXywh(266, 276, 44, 44));
    EXPECT_EQ(split(encoder, Rect::fromXywh(0, 0, 256, 256)).size(), 1u);
    // 1024x64 has 65536 pixels, as many as 256x256, and stays whole although it is wider than a
    // tile. One more column makes 65600 pixels, and the rect becomes four tiles 256 wide and one
    // that is 1 wide.
    EXPECT_EQ(split(encoder, Rect::fromXywh(0, 0, 1024, 64)).size(), 1u);
    EXPECT_EQ(split(encoder, Rect::fromXywh(0, 0, 1025, 64)).size(), 5u);
}

TEST(HyperJPGEncoder, TileSetGivesOneJpegPerTileAtTheChosenSettings)
{
    for (const bool ownProtocol : {false, true}) {
        SCOPED_TRACE(ownProtocol ? "own protocol" : "plain RFB");
        ConfigGuard config;
        config->ownProtocol = ownProtocol;
        const Image frame = mixedFrame(560, 330);
        // The buffer and the configuration each carry the protocol choice, and the two must agree.
        RecordingBuffer out(ownProtocol);
        HyperJPGEncoder encoder(&out, nativePixelFormat());
        EXPECT_TRUE(encoder.usesTileSet());
        // The first tile covers x 200 to 455 and so takes in 56 noise columns. The second starts
        // at x 456, wholly among the calm panels.
        const std::vector<Rect> tiles = split(encoder, Rect::fromXywh(200, 10, 300, 300));
        // Two leftover entries show that the call replaces the list's contents instead of
        // appending to them.
        Payloads payloads(2);
        ASSERT_TRUE(encoder.encodeTileSet(tiles, &frame, payloads));
        ASSERT_EQ(payloads.size(), tiles.size());
        // The payloads are handed back to the caller, so nothing may reach the stream yet.
        EXPECT_TRUE(out.bytes.empty());
        for (size_t i = 0; i < tiles.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(payloads[i].encoding, 21);
            ASSERT_GE(payloads[i].bytes.size(), 2u);
            EXPECT_EQ(payloads[i].bytes[0], 0xFF) << "a tile payload holds no length";
            expectTileJpeg(payloads[i].bytes, frame, tiles[i], 3);
        }
        // The tile across the noise edge and the calm tile beside it get different settings.
        EXPECT_EQ(readJpegHeader(payloads[0].bytes).quality, 75);
        EXPECT_EQ(readJpegHeader(payloads[0].bytes).hSamp, 2);
        EXPECT_EQ(readJpegHeader(payloads[1].bytes).quality, 95);
        EXPECT_EQ(readJpegHeader(payloads[1].bytes).hSamp, 1);

        // An empty set counts as success and still clears the payloads of the previous call.
        EXPECT_TRUE(encoder.encodeTileSet({}, &frame, payloads));
        EXPECT_TRUE(payloads.empty());
    }
}

TEST(HyperJPGEncoder, EncodeRectWritesTheTilesInOrderWithLengthsOnlyInTheOwnProtocol)
{
    for (const bool ownProtocol : {false, true}) {
        SCOPED_TRACE(ownProtocol ? "own protocol" : "plain RFB");
        ConfigGuard config;
        config->ownProtocol = ownProtocol;
        const Image frame = mixedFrame(400, 300);
        const Rect rect = Rect::fromXywh(0, 0, 400, 300);
        RecordingBuffer out(ownProtocol);
        HyperJPGEncoder encoder(&out, nativePixelFormat());
        ASSERT_TRUE(encoder.encodeRect(rect, &frame));
        // Splitting the same rect again gives the order in which the JPEGs must appear: 256x256,
        // 144x256, 256x44, 144x44.
        const std::vector<Rect> tiles = split(encoder, rect);
        size_t at = 0;
        for (const Rect &tile : tiles) {
            SCOPED_TRACE(tile.left + tile.top * 1000);
            std::vector<uint8_t> jpeg;
            if (ownProtocol) {
                ASSERT_LE(at + 4, out.bytes.size());
                // The length is four bytes, lowest first: 0x34 0x12 0 0 means 0x1234, or 4660
                // bytes. It does not count itself, so the position moves on by 4 before the JPEG
                // is taken.
                const size_t length = size_t(out.bytes[at]) | size_t(out.bytes[at + 1]) << 8
                                      | size_t(out.bytes[at + 2]) << 16 | size_t(out.bytes[at + 3]) << 24;
                at += 4;
                // Checked before the copy, so a wrong length ends the test instead of reading past
                // the buffer.
                ASSERT_LE(at + length, out.bytes.size());
                jpeg.assign(out.bytes.begin() + long(at), out.bytes.begin() + long(at + length));
            } else {
                // Without lengths the JPEGs follow each other: find this one's end marker.
                size_t end = at + 2;
                // The search starts behind the two-byte start marker. Coded image data carries a
                // zero after each 0xFF data byte, so FF D9 does not turn up inside it.
                while (end + 1 < out.bytes.size() && !(out.bytes[end] == 0xFF && out.bytes[end + 1] == 0xD9))
                    ++end;
                // The two extra bytes keep the end marker in this JPEG, and the next one then
                // starts exactly at the new position.
                jpeg.assign(out.bytes.begin() + long(at), out.bytes.begin() + long(end + 2));
            }
            at += jpeg.size();
            expectTileJpeg(jpeg, frame, tile, 3);
        }
        // Nothing may follow the last tile, neither padding nor a trailing length.
        EXPECT_EQ(at, out.bytes.size());
    }
}

TEST(HyperJPGEncoder, RedOnlyClientInTheOwnProtocolGetsGrayTilesFromTheFrame)
{
    ConfigGuard config;
    config->ownProtocol = true;
    const Image frame = patternImage(300, 300);
    RecordingBuffer out(true);
    // Only red has levels here; the green and blue maxima are 0.
    HyperJPGEncoder encoder(&out, makeFormat(32, 24, false, 255, 0, 0, 16, 0, 0));
    const std::vector<Rect> tiles = split(encoder, Rect::fromXywh(0, 0, 300, 300));
    Payloads payloads;
    ASSERT_TRUE(encoder.encodeTileSet(tiles, &frame, payloads));
    ASSERT_EQ(payloads.size(), 4u);
    for (size_t i = 0; i < tiles.size(); ++i) {
        const JpegHeader header = readJpegHeader(payloads[i].bytes);
        EXPECT_EQ(header.components, 1);
        const std::vector<uint8_t> rgb = rgbTriples(frame, tiles[i]);
        // Both errors are measured against the frame's full colours. The loss from dropping colour
        // is then on both sides, and what remains is the coding quality.
        EXPECT_LE(decodedError(payloads[i].bytes, rgb),
                  libraryError(rgb, tiles[i].width(), tiles[i].height(), 1, header.quality, 1, 1) + 0.01);
    }
}

TEST(HyperJPGEncoder, ConvertsToABigEndianClientFormatWithRightColours)
{
    const Image frame = patternImage(300, 260);
    RecordingBuffer out;
    EncoderSet set(&out, depth24BigEndian());
    ConfigGuard config;
    // The set already exists at this point. The switch only has to be on by the time select(21) is
    // called.
    config->hyperJpg = true;
    Encoder *encoder = set.select(21);
    const std::vector<Rect> tiles = split(*encoder, Rect::fromXywh(0, 0, 300, 260));
    Payloads payloads;
    ASSERT_TRUE(encoder->encodeTileSet(tiles, &frame, payloads));
    ASSERT_EQ(payloads.size(), tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i) {
        const JpegHeader header = readJpegHeader(payloads[i].bytes);
        EXPECT_EQ(header.hSamp, 1) << "the generic path is 4:4:4";
        const std::vector<uint8_t> rgb = rgbTriples(frame, tiles[i]);
        EXPECT_LE(decodedError(payloads[i].bytes, rgb),
                  libraryError(rgb, tiles[i].width(), tiles[i].height(), 3, header.quality, 1, 1) + 0.01);
    }
}

// The two JPEGs of a 512x256 rect written without lengths, decoded.
std::vector<Picture> decodeTwoTiles(const std::vector<uint8_t> &bytes)
{
    const uint8_t eoi[] = {0xFF, 0xD9};
    // The cut lies behind the first end marker, so the first JPEG keeps its marker and the second
    // begins with its own start marker.
    const auto cut = std::search(bytes.begin(), bytes.end(), eoi, eoi + 2) + 2;
    std::vector<Picture> pictures(2);
    const std::vector<uint8_t> first(bytes.begin(), cut), second(cut, bytes.end());
    // The fatal assertion macros need a void function, so a failed decode is recorded here and the
    // function still returns both pictures.
    EXPECT_TRUE(decodeWithDjpeg(first.data(), first.size(), pictures[0]));
    EXPECT_TRUE(decodeWithDjpeg(second.data(), second.size(), pictures[1]));
    return pictures;
}

TEST(HyperJPGEncoder, DebugModeMarksEveryTile)
{
    const Image frame = mixedFrame(512, 256);
    const Rect rect = Rect::fromXywh(0, 0, 512, 256);
    RecordingBuffer plain, marked;
    {
        // The unmarked reference is encoded in its own scope, before the debug option is switched
        // on.
        HyperJPGEncoder encoder(&plain, nativePixelFormat());
        ASSERT_TRUE(encoder.encodeRect(rect, &frame));
    }
    ConfigGuard config;
    config->hyperJpgDebug = true;
    HyperJPGEncoder encoder(&marked, nativePixelFormat());
    EXPECT_FALSE(encoder.usesTileSet());
    ASSERT_TRUE(encoder.encodeRect(rect, &frame));
    // mixedFrame is repeatable, so a freshly built frame serves as the untouched original.
    EXPECT_EQ(frame.pixels, mixedFrame(512, 256).pixels) << "the frame itself is never drawn on";

    const std::vector<Picture> without = decodeTwoTiles(plain.bytes);
    const std::vector<Picture> with = decodeTwoTiles(marked.bytes);
    for (size_t t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        ASSERT_EQ(with[t].width, 256);
        ASSERT_EQ(without[t].width, 256);
        // The marker changes the top-left corner and nothing beyond its first blocks (the decoder's
        // chroma upsampling reaches a few columns into the next one).
        int cornerChange = 0;
        bool restEqual = true;
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256 * 3; ++x) {
                const size_t i = size_t(y) * 256 * 3 + size_t(x);
                const int d = std::abs(int(with[t].pixels[i]) - int(without[t].pixels[i]));
                // Three zones: the first 4x4 pixels must change, rows from 8 on and columns from
                // 24 on must match exactly, and the strip between them is left unchecked. x counts
                // bytes, hence the factor 3.
                if (y < 4 && x < 4 * 3)
                    cornerChange += d;
                else if (y >= 8 || x >= 24 * 3)
                    restEqual = restEqual && d == 0;
            }
        }
        // 16 pixels with 3 channels give 48 values, so a sum above 1440 means they differ by more
        // than 30 on average.
        EXPECT_GT(cornerChange, 16 * 3 * 30);
        EXPECT_TRUE(restEqual);
    }
    // The calm tile's marker is black (a low score): its centre is dark in every channel.
    const uint8_t *centre = &with[1].pixels[(size_t(1) * 256 + 1) * 3];
    // Unmarked, this pixel has c = 8 and the bytes 64, 191, 220, a sum of 475. A sum below 240
    // therefore needs the dark marker.
    EXPECT_LT(centre[0] + centre[1] + centre[2], 3 * 80);
}

TEST(HyperJPGEncoder, AFailedTileFailsTheWholeSetButNotTheEncoder)
{
    Image frame;
    frame.allocate(65501, 4, nativePixelFormat());
    std::vector<Rect> tiles;
    for (int i = 0; i < 9; ++i)
        tiles.push_back(Rect::fromXywh(i * 64, 0, 64, 2));
    // Placed in the middle, so good tiles lie on both sides of the bad one. Its 65501 pixels are
    // fewer than 65536, so encodeRect later reports it as one whole tile.
    tiles.insert(tiles.begin() + 4, Rect::fromXywh(0, 2, 65501, 1)); // too wide for any JPEG
    RecordingBuffer out;
    HyperJPGEncoder encoder(&out, nativePixelFormat());
    Payloads payloads(3);
    // Google Test allows one stderr capture at a time, so each one is collected before the next
    // begins.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(encoder.encodeTileSet(tiles, &frame, payloads));
    // The message counts the whole set, not the failed tiles: nine good ones and one bad one make
    // 10.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "HyperJPG parallel compression failed for 10 tiles\n");
    EXPECT_TRUE(payloads.empty());

    testing::internal::CaptureStderr();
    // A set of one tile is reported by its position and size, in the same words as encodeRect
    // uses.
    EXPECT_FALSE(encoder.encodeTileSet({tiles[4]}, &frame, payloads));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "HyperJPG compression failed for tile 0,2 65501x1\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(encoder.encodeRect(tiles[4], &frame));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "HyperJPG compression failed for tile 0,2 65501x1\n");
    EXPECT_TRUE(out.bytes.empty());

    // Rects outside the frame are refused before anything is converted or read.
    testing::internal::CaptureStderr();
    // The right edge would be 65400 + 200 = 65600 in a frame 65501 wide. The next rect ends at row
    // 10 of a frame with 4 rows.
    EXPECT_FALSE(encoder.encodeTileSet({Rect::fromXywh(65400, 0, 200, 4)}, &frame, payloads));
    EXPECT_FALSE(encoder.encodeRect(Rect::fromXywh(0, 2, 64, 8), &frame));
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(out.bytes.empty());

    // The same encoder and the same nine good tiles succeed once the bad one is gone, so the
    // failure left no state behind.
    tiles.erase(tiles.begin() + 4);
    ASSERT_TRUE(encoder.encodeTileSet(tiles, &frame, payloads));
    EXPECT_EQ(payloads.size(), 9u);
}

TEST(HyperJPGEncoder, EachSessionsEncoderHasItsOwnPool)
{
    ConfigGuard config;
    config->hyperJpg = true;
    RecordingBuffer out;
    EncoderSet first(&out, nativePixelFormat());
    EncoderSet second(&out, nativePixelFormat());
    auto *a = dynamic_cast<HyperJPGEncoder *>(first.select(21));
    auto *b = dynamic_cast<HyperJPGEncoder *>(second.select(21));
    // dynamic_cast gives null if select returned some other encoder type, and this stops the test
    // before either pointer is used.
    ASSERT_TRUE(a && b);
    // hardware_concurrency() may return 0 when the count is unknown, and the result must still lie
    // between 1 and 4.
    const int expected = EncodePool::defaultWorkerCount(std::thread::hardware_concurrency());
    EXPECT_EQ(a->poolWorkers(), expected);
    EXPECT_EQ(b->poolWorkers(), expected);
    EXPECT_GE(expected, 1);
    EXPECT_LE(expected, 4);
}

} // namespace
