#include "server/encoders/ColorTally.h"
#include "server/encoders/DeflateStream.h"
#include "server/encoders/EncoderSet.h"
#include "server/encoders/FormatRules.h"
#include "server/encoders/HextileAnalysis.h"
#include "server/encoders/HextileEncoder.h"
#include "server/encoders/HextileTileCoder.h"
#include "server/encoders/Palette.h"
#include "server/encoders/ScratchPages.h"
#include "server/encoders/ZRLEEncoder.h"
#include "server/encoders/ZlibHexEncoder.h"
#include "tests/encoders/support/LosslessDecoders.h"
#include "tests/core/support/RecordingBuffer.h"
#include "tests/encoders/support/ReferenceDecoder.h"
#include "tests/encoders/support/TestFormats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace Vymora;
using namespace Vymora::Test;

namespace {

const int32_t W = 150;
const int32_t H = 100;

void put(Image &image, int32_t x, int32_t y, uint32_t rgb)
{
    uint8_t *p = image.pixels.data() + (size_t(y) * size_t(image.width) + size_t(x)) * 4;
    p[0] = uint8_t(rgb), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb >> 16), p[3] = 0xFF;
}

Image picture(const std::function<uint32_t(int32_t, int32_t)> &colourAt)
{
    Image image;
    image.allocate(W, H, nativePixelFormat());
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            put(image, x, y, colourAt(x, y));
    return image;
}

struct NamedPicture {
    std::string name;
    Image image;
};

// Small pictures of the kinds a desktop shows, each a different challenge for the tile coders.
std::vector<NamedPicture> pictures(uint32_t seed)
{
    std::mt19937 rng(seed);
    const uint32_t bars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
    const uint32_t tint = rng() & 0x0F0F0F;
    std::vector<uint32_t> noise(size_t(W) * H), hundred(size_t(W) * H), pairs(size_t(W) * H);
    for (uint32_t &v : noise)
        v = rng() & 0xFFFFFF;
    for (uint32_t &v : hundred)
        v = (rng() % 100) * 0x020304;
    // Runs of two over 127 colours: the longest palette-RLE form a tile can take.
    for (size_t i = 0; i < pairs.size(); ++i)
        pairs[i] = ((i / 2) % 127) * 0x010203 + tint;
    const int32_t shift = int32_t(rng() % 9);
    return {
        {"test pattern", picture([&](int32_t x, int32_t y) {
             if (y < 40)
                 return bars[x * 8 / W] ^ tint;
             if (y < 60)
                 return uint32_t(x * 255 / (W - 1)) * 0x010101;
             return ((x / 8 + y / 8) & 1) ? 0xFFFFFFu : 0x000000u;
         })},
        {"flat areas", picture([&](int32_t x, int32_t y) {
             return x < 40 + shift ? 0x3050A0u ^ tint : y < 30 ? 0xF0F0F0u : (x > 120 && y > 70) ? 0x202020u : 0xFFFFFFu;
         })},
        {"text strokes", picture([&](int32_t x, int32_t y) {
             const int32_t gx = (x + shift) % 7, gy = y % 12;
             if (gy > 9 || gx == 6)
                 return 0xFFFFFFu;
             if ((gx == 1 && gy > 1) || (gy == 2 && gx < 5) || (gx == 4 && gy > 5))
                 return 0x101010u;
             return gx == 2 && gy == 3 ? 0x8080A0u : 0xFFFFFFu; // a shade of anti-aliasing
         })},
        {"noise", picture([&](int32_t x, int32_t y) { return noise[size_t(y) * W + size_t(x)]; })},
        {"hundred colours", picture([&](int32_t x, int32_t y) { return hundred[size_t(y) * W + size_t(x)]; })},
        {"runs of two", picture([&](int32_t x, int32_t y) { return pairs[size_t(y) * W + size_t(x)]; })},
        // A row of twenty colours every sixteen rows on a flat ground: palette-RLE tiles whose runs
        // between the rows take run lengths of several bytes.
        {"long runs among many colours", picture([&](int32_t x, int32_t y) {
             return y % 16 == 0 && x % 64 < 20 ? uint32_t(x % 64 + 1) * 0x0A0B0C ^ tint : 0x808080u;
         })},
        {"photo gradient", picture([&](int32_t x, int32_t y) {
             const uint32_t r = uint32_t(x * 255 / W), g = uint32_t(y * 255 / H), b = uint32_t((x + y + shift) % 256);
             return (r << 16 | g << 8 | b) ^ (noise[size_t(y) * W + size_t(x)] & 0x010101);
         })},
    };
}

struct ClientFormat {
    std::string name;
    PixelFormat format;
};

std::vector<ClientFormat> clientFormats()
{
    return {
        {"32-bit BGRX", nativePixelFormat()},
        {"32-bit big-endian", depth24BigEndian()},
        {"32-bit colour in the high bytes", makeFormat(32, 24, false, 255, 255, 255, 24, 16, 8)},
        {"16-bit 565 little-endian", rgb565(false)},
        {"16-bit 565 big-endian", rgb565(true)},
        {"8-bit 3-3-2", bgr332()},
        {"32-bit 5-5-5", makeFormat(32, 15, false, 31, 31, 31, 10, 5, 0)},
    };
}

// One client: decoders that keep their streams for the whole session.
struct Client {
    explicit Client(bool littleEndian) : littleEndian(littleEndian) {}

    size_t decode(int32_t encoding, const std::vector<uint8_t> &bytes, const PixelFormat &f, const Rect &r,
                  Canvas &canvas)
    {
        const int32_t x = r.left, y = r.top, w = r.width(), h = r.height();
        switch (encoding) {
        case 0: return decodeRaw(bytes.data(), bytes.size(), f, x, y, w, h, canvas);
        case 5: return decodeHextile(bytes.data(), bytes.size(), f, x, y, w, h, canvas);
        case 6: return zlib.decode(bytes.data(), bytes.size(), f, littleEndian, x, y, w, h, canvas);
        case 8: return zlibHex.decode(bytes.data(), bytes.size(), f, littleEndian, x, y, w, h, canvas);
        case 16: return zrle.decode(bytes.data(), bytes.size(), f, littleEndian, x, y, w, h, canvas);
        default: return 0;
        }
    }

    bool littleEndian;
    ZlibDecoder zlib;
    ZlibHexDecoder zlibHex;
    ZrleDecoder zrle;
};

Canvas blankCanvas()
{
    return Canvas {W, H, std::vector<uint32_t>(size_t(W) * H, 0)};
}

// Sends one rect through the encoding and through Raw, and checks that both canvases show the
// same colours everywhere.
void sendAndCompare(EncoderSet &set, RecordingBuffer &out, int32_t encoding, Client &client, const Rect &rect,
                    const Image &image, Canvas &canvas, Canvas &truth)
{
    const PixelFormat format = set.clientFormat();
    std::vector<Rect> pieces;
    Encoder *encoder = set.select(encoding);
    ASSERT_EQ(encoder->encodingType(), encoding);
    encoder->splitRect(rect, pieces);
    for (const Rect &piece : pieces) {
        out.bytes.clear();
        ASSERT_TRUE(encoder->encodeRect(piece, &image));
        ASSERT_EQ(client.decode(encoding, out.bytes, format, piece, canvas), out.bytes.size())
            << "malformed payload for " << piece.left << "," << piece.top << " " << piece.width() << "x"
            << piece.height();
    }
    out.bytes.clear();
    ASSERT_TRUE(set.select(0)->encodeRect(rect, &image));
    ASSERT_EQ(client.decode(0, out.bytes, format, rect, truth), out.bytes.size());
    const uint32_t mask = channelMask(format);
    int bad = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            if ((canvas.at(x, y) & mask) != (truth.at(x, y) & mask) && ++bad < 4)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << canvas.at(x, y) << " against raw "
                              << truth.at(x, y);
}

const Rect updateRects[] = {
    Rect {0, 0, H, W}, Rect::fromXywh(7, 3, 70, 90), Rect::fromXywh(64, 64, 86, 36),
    Rect::fromXywh(1, 1, 1, 1), Rect::fromXywh(10, 20, 65, 1), Rect::fromXywh(130, 0, 20, 17),
};

const int32_t losslessEncodings[] = {5, 6, 8, 16};

} // namespace

TEST(LosslessEncoders, EveryFormatAndPictureDecodesToTheRawPictureOverManyUpdates)
{
    for (const int32_t encoding : losslessEncodings) {
        for (const ClientFormat &cf : clientFormats()) {
            SCOPED_TRACE("encoding " + std::to_string(encoding) + ", " + cf.name);
            RecordingBuffer out;
            EncoderSet set(&out, cf.format);
            Client client(false);
            Canvas canvas = blankCanvas(), truth = blankCanvas();
            for (uint32_t round = 0; round < 2; ++round)
                for (const NamedPicture &p : pictures(round)) {
                    SCOPED_TRACE(p.name);
                    for (const Rect &rect : updateRects)
                        ASSERT_NO_FATAL_FAILURE(sendAndCompare(set, out, encoding, client, rect, p.image, canvas, truth));
                }
        }
    }
}

TEST(LosslessEncoders, LengthsFollowTheLinksByteOrder)
{
    for (const int32_t encoding : losslessEncodings) {
        SCOPED_TRACE(encoding);
        RecordingBuffer out(true);
        EncoderSet set(&out, rgb565(false));
        Client client(true);
        Canvas canvas = blankCanvas(), truth = blankCanvas();
        for (const NamedPicture &p : pictures(7))
            ASSERT_NO_FATAL_FAILURE(sendAndCompare(set, out, encoding, client, updateRects[1], p.image, canvas, truth));
    }
}

TEST(LosslessEncoders, SwitchingEncodingsAndFormatsKeepsEveryStreamInStep)
{
    RecordingBuffer out;
    EncoderSet set(&out, nativePixelFormat());
    Client client(false);
    Canvas canvas = blankCanvas(), truth = blankCanvas();
    const std::vector<NamedPicture> pics = pictures(3);
    const int32_t order[] = {16, 5, 6, 8, 16, 6, 8, 0, 16, 8, 6, 5, 16};
    int step = 0;
    for (const PixelFormat &format : {nativePixelFormat(), rgb565(false), bgr332()}) {
        // A new format reaches every encoder of the set; the canvases start over in it.
        set.setPixelFormat(format);
        canvas = blankCanvas(), truth = blankCanvas();
        for (const int32_t encoding : order) {
            SCOPED_TRACE("step " + std::to_string(step));
            const NamedPicture &p = pics[size_t(step++) % pics.size()];
            for (const Rect &rect : {updateRects[0], updateRects[2]})
                ASSERT_NO_FATAL_FAILURE(sendAndCompare(set, out, encoding, client, rect, p.image, canvas, truth));
        }
    }
}

// Rects whose coding outgrows what the buffers keep between rects (as a client's first whole screen
// does), one after another with a small one between: the pages given back after each are written
// afresh, and the client's stream stays in step.
TEST(LosslessEncoders, RectsLargerThanTheKeptBuffersFollowEachOther)
{
    constexpr int32_t w = 512, h = 384;
    const auto noise = [](uint32_t seed) {
        std::mt19937 rng(seed);
        Image image;
        image.allocate(w, h, nativePixelFormat());
        for (uint8_t &b : image.pixels)
            b = uint8_t(rng());
        return image;
    };
    // Zlib copies the rows of a rect narrower than the picture into a buffer of its own.
    const struct {
        int32_t encoding;
        Rect large;
    } cases[] = {{16, Rect {0, 0, h, w}}, {6, Rect {0, 0, h, w - 12}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoding);
        RecordingBuffer out;
        EncoderSet set(&out, nativePixelFormat());
        Client client(false);
        Canvas canvas {w, h, std::vector<uint32_t>(size_t(w) * h, 0)};
        // Two large rects in a row, a small one, a large one again.
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            const Image image = noise(seed);
            const Rect rect = seed == 3 ? Rect::fromXywh(5, 5, 10, 10) : c.large;
            out.bytes.clear();
            ASSERT_TRUE(set.select(c.encoding)->encodeRect(rect, &image));
            ASSERT_EQ(client.decode(c.encoding, out.bytes, image.format, rect, canvas), out.bytes.size());
            int bad = 0;
            for (int32_t y = rect.top; y < rect.bottom; ++y)
                for (int32_t x = rect.left; x < rect.right; ++x) {
                    const uint8_t *p = image.pixels.data() + (size_t(y) * w + size_t(x)) * 4;
                    const uint32_t rgb = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
                    if ((canvas.at(x, y) & 0xFFFFFF) != rgb && ++bad < 4)
                        ADD_FAILURE() << "rect " << seed << ", pixel " << x << "," << y;
                }
        }
    }
}

TEST(Palette, KeepsColoursInOrderOfCountWithEarlierColoursAheadOnTies)
{
    Palette palette(50);
    EXPECT_EQ(palette.add(0xA, 1), 1);
    EXPECT_EQ(palette.add(0xB, 1), 2);
    EXPECT_EQ(palette.add(0xA, 1), 2);
    EXPECT_EQ(palette.colour(0), 0xAu);
    EXPECT_EQ(palette.weight(0), 2);
    palette.add(0xB, 1);
    EXPECT_EQ(palette.colour(0), 0xAu) << "B only ties with A and must not pass it";
    palette.add(0xC, 3);
    palette.add(0xD, 2);
    EXPECT_EQ(palette.colour(0), 0xCu);
    EXPECT_EQ(palette.colour(1), 0xAu);
    EXPECT_EQ(palette.colour(2), 0xBu);
    EXPECT_EQ(palette.colour(3), 0xDu) << "a new colour comes after every colour with at least its weight";
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(palette.lookup(palette.colour(i)), i);
    // Colours that share a hash bucket: c and c ^ (1 << 13) ^ 1 hash alike.
    const uint32_t twin = 0xA ^ (1u << 13) ^ 1u;
    palette.add(twin, 1);
    EXPECT_EQ(palette.lookup(twin), 4);
    EXPECT_EQ(palette.lookup(0xA), 1);
    EXPECT_EQ(palette.lookup(0x1234), Palette::notHeld);
}

TEST(Palette, OverflowsAtItsLimit)
{
    Palette palette(50);
    for (uint32_t c = 0; c < 50; ++c)
        ASSERT_EQ(palette.add(c * 977, 1), int32_t(c + 1));
    EXPECT_EQ(palette.add(7 * 977, 1), 50);
    EXPECT_EQ(palette.add(0xFFFFFF, 1), 0);
    EXPECT_EQ(palette.count(), 0);
    palette.clear();
    EXPECT_EQ(palette.add(0xFFFFFF, 1), 1);
}

TEST(ColorTally, CountsColoursUpToItsLimitAndStartsAfresh)
{
    ColorTally tally;
    tally.start(3);
    for (const uint32_t colour : {5, 7, 5, 9, 5})
        EXPECT_TRUE(tally.add(colour)) << colour;
    EXPECT_EQ(tally.distinct(), 3);
    EXPECT_EQ(tally.largest(), 3);
    EXPECT_FALSE(tally.add(11));
    tally.start(3);
    EXPECT_TRUE(tally.add(11));
    EXPECT_TRUE(tally.add(5));
    EXPECT_EQ(tally.distinct(), 2);
    EXPECT_EQ(tally.largest(), 1) << "counts of the previous tile stay behind";
    // As many colours as a tile of 16 x 16 can have.
    tally.start(256);
    for (uint32_t c = 0; c < 256; ++c)
        ASSERT_TRUE(tally.add(c * 0x010101u)) << c;
    EXPECT_TRUE(tally.add(255u * 0x010101u));
    EXPECT_EQ(tally.largest(), 2);
    EXPECT_FALSE(tally.add(1));
}

namespace {

Image eightBitImage(int32_t w, int32_t h, const std::function<uint8_t(int32_t, int32_t)> &valueAt)
{
    Image image;
    image.allocate(w, h, bgr332());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            image.pixels[size_t(y) * size_t(w) + size_t(x)] = valueAt(x, y);
    return image;
}

std::vector<uint8_t> hextileBytes(const Image &image)
{
    RecordingBuffer out;
    HextileEncoder encoder(&out, image.format);
    EXPECT_TRUE(encoder.encodeRect(Rect {0, 0, image.height, image.width}, &image));
    return out.bytes;
}

// The inflated tiles of the whole image sent as one ZRLE rect; empty on failure.
std::vector<uint8_t> zrleTiles(const Image &image)
{
    RecordingBuffer out;
    ZRLEEncoder encoder(&out, image.format);
    std::vector<uint8_t> tiles;
    Inflater inflater;
    EXPECT_TRUE(encoder.encodeRect(Rect {0, 0, image.height, image.width}, &image));
    if (out.bytes.size() <= 4) {
        ADD_FAILURE() << "no tile data";
        return tiles;
    }
    EXPECT_TRUE(inflater.inflatePiece(out.bytes.data() + 4, out.bytes.size() - 4, tiles));
    return tiles;
}

} // namespace

TEST(Hextile, TilePayloads)
{
    struct Case {
        std::string name;
        Image image;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"a band of 3 rows over another colour", eightBitImage(16, 16, [](int32_t, int32_t y) { return y < 3 ? 1 : 2; }),
         {14, 1, 2, 1, 3, 252}},
        {"two solid tiles specify their background each time", eightBitImage(32, 1, [](int32_t, int32_t) { return 9; }),
         {2, 9, 2, 9}},
        {"the second of two alike tiles reuses background and foreground",
         eightBitImage(32, 2, [](int32_t x, int32_t y) { return y == 1 && x % 16 == 3 ? 5 : 0; }),
         {14, 0, 5, 1, 0x31, 0x00, 8, 1, 0x31, 0x00}},
        {"a raw tile makes the next one specify its colours again",
         eightBitImage(18, 2, [](int32_t x, int32_t y) { return x < 16 ? uint8_t(x + 16 * y) : uint8_t(x == 17 && y == 1 ? 5 : 0); }),
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = hextileBytes(c.image);
        if (!c.bytes.empty()) {
            EXPECT_EQ(bytes, c.bytes);
            continue;
        }
        ASSERT_EQ(bytes.size(), 1u + 32u + 6u);
        EXPECT_EQ(bytes[0], 1);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 33, bytes.end()), (std::vector<uint8_t>{14, 0, 5, 1, 0x11, 0x00}));
    }
}

TEST(Hextile, PaletteLimitMakesATileRaw)
{
    // Two layouts of 50 or 51 colours in a 16 x 16 tile that keep the subrectangle data small: one
    // pixel each in the top rows over a background, and columns four rows high, so that every row
    // changes colour at every step.
    struct Layout {
        std::string name;
        std::function<int(int32_t, int32_t, int)> valueAt;
    };
    const std::vector<Layout> layouts = {
        {"pixels in the top rows", [](int32_t x, int32_t y, int colours) { return y * 16 + x < colours ? y * 16 + x : 0; }},
        {"short columns", [](int32_t x, int32_t y, int colours) { return std::min(y / 4 * 16 + x, colours - 1); }},
    };
    for (const Layout &layout : layouts) {
        for (const int colours : {50, 51}) {
            const Image image = eightBitImage(16, 16, [&](int32_t x, int32_t y) { return uint8_t(layout.valueAt(x, y, colours)); });
            HextileAnalysis<uint8_t> analysis;
            std::vector<uint8_t> values(image.pixels.begin(), image.pixels.end());
            analysis.values = values.data();
            analysis.width = 16;
            analysis.height = 16;
            analysis.palette.reset(50);
            analysis.analyse();
            EXPECT_EQ(analysis.flags, colours > 50 ? HextileRaw : HextileAnySubrects | HextileSubrectsColoured)
                << layout.name << ", " << colours << " colours";
        }
    }
}

TEST(Hextile, TilesAreRawExactlyWhenTheirSubrectDataWouldNotBeSmaller)
{
    // Tiles from sparse to dense: speckles of two colours over a background, and noise drawn from two
    // colours up to more than the palette holds. The subrectangle data crosses the raw size (256 bytes
    // at 8 bits, 1024 at 32). The full analysis, which never stops early, decides what the tile must
    // be; the encoder, which gives up on a tile as soon as it is sure, must agree.
    std::mt19937 rng(11);
    struct Kind {
        std::string name;
        int from, to;
        std::function<std::vector<uint32_t>(int)> tile;
    };
    const std::vector<Kind> kinds = {
        {"speckles", 40, 200,
         [&](int speckles) {
             std::vector<uint32_t> values(256, 0);
             for (int i = 0; i < speckles; ++i)
                 values[rng() % 256] = 1 + rng() % 2;
             return values;
         }},
        {"noise", 6, 216,
         [&](int step) {
             std::vector<uint32_t> values(256);
             for (uint32_t &v : values)
                 v = 1 + rng() % uint32_t(step / 3);
             return values;
         }},
    };
    int nearRaw = 0, nearCoded = 0, rawWithFewColours = 0;
    for (const bool wide : {false, true}) {
        const int32_t bytes = wide ? 4 : 1;
        for (const Kind &kind : kinds) {
            for (int step = kind.from; step < kind.to; ++step) {
                const std::vector<uint32_t> values = kind.tile(step);
                HextileAnalysis<uint32_t> full;
                full.values = values.data();
                full.width = full.height = 16;
                full.palette.reset(hextilePaletteLimit(bytes));
                full.analyse();
                int32_t n = 0;
                for (int32_t i = 0; i < full.subrectCount; ++i)
                    n += full.colours[i] != full.background;
                const bool coloured = full.flags & HextileSubrectsColoured;
                const int32_t data = (coloured ? bytes + 2 : 2) * n + 1;
                const bool raw = full.flags == HextileRaw || data >= bytes * 256;
                if (std::abs(data - bytes * 256) <= 3 * (bytes + 2))
                    ++(raw ? nearRaw : nearCoded);
                rawWithFewColours += raw && full.flags != HextileRaw;

                Image image;
                image.allocate(16, 16, wide ? nativePixelFormat() : bgr332());
                for (size_t i = 0; i < values.size(); ++i)
                    for (int32_t k = 0; k < bytes; ++k)
                        image.pixels[i * size_t(bytes) + size_t(k)] = uint8_t(k == 0 ? values[i] : 0);
                const std::vector<uint8_t> sent = hextileBytes(image);
                ASSERT_FALSE(sent.empty());
                EXPECT_EQ(sent[0] == HextileRaw, raw) << kind.name << " " << step << " at " << bytes
                                                      << " bytes per pixel, " << n << " subrects off the background";
            }
        }
    }
    EXPECT_GT(nearRaw, 0);
    EXPECT_GT(nearCoded, 0);
    EXPECT_GT(rawWithFewColours, 0);
}

TEST(Hextile, SplitsWideRectsIntoBands)
{
    struct Case {
        Rect rect;
        std::vector<Rect> pieces;
    };
    const std::vector<Case> cases = {
        {Rect::fromXywh(0, 0, 2048, 8), {Rect::fromXywh(0, 0, 2048, 8)}},
        {Rect::fromXywh(0, 0, 2049, 8), {Rect::fromXywh(0, 0, 2048, 8), Rect::fromXywh(2048, 0, 1, 8)}},
        {Rect::fromXywh(5, 6, 4096, 64),
         {Rect::fromXywh(5, 6, 2048, 32), Rect::fromXywh(2053, 6, 2048, 32), Rect::fromXywh(5, 38, 2048, 32),
          Rect::fromXywh(2053, 38, 2048, 32)}},
        {Rect::fromXywh(0, 0, 100, 200), {Rect::fromXywh(0, 0, 100, 200)}},
        {Rect::fromXywh(0, 0, 200, 700), {Rect::fromXywh(0, 0, 200, 327), Rect::fromXywh(0, 327, 200, 327), Rect::fromXywh(0, 654, 200, 46)}},
        {Rect::fromXywh(0, 0, 3000, 0), {}},
    };
    for (const Case &c : cases) {
        std::vector<Rect> hextile, zlibHex;
        RecordingBuffer out;
        HextileEncoder(&out, nativePixelFormat()).splitRect(c.rect, hextile);
        ZlibHexEncoder(&out, nativePixelFormat()).splitRect(c.rect, zlibHex);
        EXPECT_EQ(hextile, c.pieces) << c.rect.width() << "x" << c.rect.height();
        EXPECT_EQ(zlibHex, c.pieces);
    }
}

TEST(Zrle, CompressedPixelSizeFollowsTheStandardRule)
{
    struct Case {
        std::string name;
        PixelFormat format;
        int32_t size;
        int32_t offset;
    };
    const std::vector<Case> cases = {
        {"BGRX", nativePixelFormat(), 3, 0},
        {"colour in the high bytes", makeFormat(32, 24, false, 255, 255, 255, 24, 16, 8), 3, 1},
        {"colour across all four bytes", makeFormat(32, 24, false, 255, 255, 255, 24, 8, 0), 4, 0},
        {"big-endian, colour in the low bytes", depth24BigEndian(), 3, 1},
        {"big-endian, colour in the high bytes", makeFormat(32, 24, true, 255, 255, 255, 24, 16, 8), 3, 0},
        {"32-bit 5-5-5", makeFormat(32, 15, false, 31, 31, 31, 10, 5, 0), 3, 0},
        {"depth 32", makeFormat(32, 32, false, 255, 255, 255, 16, 8, 0), 4, 0},
        {"16-bit 565", rgb565(true), 2, 0},
        {"16-bit with only 8 colour bits", makeFormat(16, 8, false, 7, 7, 3, 0, 3, 6), 2, 0},
        {"8-bit 3-3-2", bgr332(), 1, 0},
    };
    for (const Case &c : cases) {
        int32_t size = 0, offset = -1;
        ZRLEEncoder::chooseCpixel(c.format, size, offset);
        EXPECT_EQ(size, c.size) << c.name;
        EXPECT_EQ(offset, c.offset) << c.name;
    }
}

TEST(Zrle, RunLengthBytes)
{
    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> cases = {
        {1, {0}}, {255, {254}}, {256, {255, 0}}, {300, {255, 44}}, {511, {255, 255, 0}},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> buffer(c.second.size() + 4, 0xAA);
        uint8_t *end = ZRLEEncoder::putRunLength(buffer.data(), c.first - 1);
        ASSERT_EQ(size_t(end - buffer.data()), c.second.size()) << c.first;
        EXPECT_EQ(std::vector<uint8_t>(buffer.data(), end), c.second) << c.first;
        EXPECT_EQ(buffer[c.second.size()], 0xAA) << c.first << ": wrote past its end";
    }
}

TEST(Zrle, TileFormsOfSmallPictures)
{
    struct Case {
        std::string name;
        int32_t w, h;
        std::function<uint32_t(int32_t, int32_t)> colourAt;
        std::vector<uint8_t> tiles; // inflated
    };
    const std::vector<Case> cases = {
        {"a solid 64 x 64 tile with 3-byte pixels", 64, 64, [](int32_t, int32_t) { return 0x102030u; },
         {1, 0x30, 0x20, 0x10}},
        {"65 x 1 gives a 64-pixel tile and a solid 1 x 1 tile", 65, 1,
         [](int32_t x, int32_t) { return x == 64 ? 0x0000FFu : 0u; }, {1, 0, 0, 0, 1, 0xFF, 0, 0}},
        {"two colours pack one bit per pixel", 9, 1, [](int32_t x, int32_t) { return x % 3 ? 0xFFFFFFu : 0u; },
         {2, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x92, 0x00}},
        {"a run of 300 pixels, then runs of two over 200 colours", 64, 64,
         [](int32_t x, int32_t y) {
             const int32_t i = y * 64 + x;
             return i < 300 ? 0x010203u : uint32_t((i - 300) / 2 % 200 + 0x100);
         },
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        image.allocate(c.w, c.h, nativePixelFormat());
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x)
                put(image, x, y, c.colourAt(x, y));
        const std::vector<uint8_t> tiles = zrleTiles(image);
        if (!c.tiles.empty()) {
            EXPECT_EQ(tiles, c.tiles);
            continue;
        }
        // Plain RLE: the first run's pixel and the bytes 255, 44 for 300 pixels.
        ASSERT_GE(tiles.size(), 6u);
        EXPECT_EQ(tiles[0], 128);
        EXPECT_EQ(std::vector<uint8_t>(tiles.begin() + 1, tiles.begin() + 6), (std::vector<uint8_t>{3, 2, 1, 255, 44}));
    }
}

TEST(Zrle, EqualSizesGoToTheRawForm)
{
    // 2 x 2 at one byte per pixel with two colours: packed (2 + 2 + 1) and raw (4 + 1) tie, and
    // plain RLE (128, A, 1, B, 1) is no smaller; the tile goes raw.
    const Image image = eightBitImage(2, 2, [](int32_t, int32_t y) { return uint8_t(y ? 0x40 : 0x07); });
    EXPECT_EQ(zrleTiles(image), (std::vector<uint8_t>{0, 0x07, 0x07, 0x40, 0x40}));
}

TEST(Zrle, TileFormsAroundTheRawSize)
{
    // A 64 x 64 tile cut into runs as even as possible, run i in colour i modulo a count. Plain RLE
    // takes a pixel and a length byte per run: at 8 bits it beats raw (4097 bytes) below 2048 runs,
    // at 32 bits (3-byte pixels, 12289 bytes raw) below 3072. With more colours than a packed palette
    // holds (16) and too many runs, the tile goes raw.
    struct Case {
        bool wide;
        int colours, runs;
        uint8_t subencoding;
    };
    const std::vector<Case> cases = {
        {false, 200, 2047, 128}, {false, 200, 2048, 0},  {false, 17, 2047, 128 + 17}, {false, 17, 4096, 0},
        {false, 16, 4096, 16},   {false, 16, 2047, 16}, {true, 200, 3071, 128},       {true, 200, 3072, 0},
        {true, 17, 4096, 0},     {true, 16, 4096, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.colours) + " colours in " + std::to_string(c.runs) + " runs at "
                     + (c.wide ? "32" : "8") + " bits");
        Image image;
        image.allocate(64, 64, c.wide ? nativePixelFormat() : bgr332());
        for (int run = 0; run < c.runs; ++run) {
            const uint32_t colour = uint32_t(run % c.colours) + 1;
            for (int i = run * 4096 / c.runs; i < (run + 1) * 4096 / c.runs; ++i) {
                if (c.wide)
                    put(image, i % 64, i / 64, colour * 0x010203u);
                else
                    image.pixels[size_t(i)] = uint8_t(colour);
            }
        }
        const std::vector<uint8_t> tiles = zrleTiles(image);
        ASSERT_FALSE(tiles.empty());
        EXPECT_EQ(tiles[0], c.subencoding);
    }
}

TEST(Zrle, EmptyRectSendsALengthOfZero)
{
    for (const int32_t encoding : {6, 16}) {
        RecordingBuffer out;
        EncoderSet set(&out, nativePixelFormat());
        const Image image = pictures(0)[0].image;
        ASSERT_TRUE(set.select(encoding)->encodeRect(Rect::fromXywh(3, 3, 0, 5), &image));
        EXPECT_EQ(out.bytes, (std::vector<uint8_t>{0, 0, 0, 0})) << encoding;
    }
}

TEST(DeflateStream, EveryPieceInflatesCompletelyByItself)
{
    DeflateStream stream;
    Inflater inflater;
    std::mt19937 rng(5);
    std::vector<uint8_t> piece, inflated;
    ScratchBytes compressed;
    // Incompressible pieces of many sizes, some compressible ones between them.
    for (const size_t size : {size_t(1), size_t(2), size_t(5), size_t(100), size_t(4095), size_t(16384),
                              size_t(65535), size_t(65536), size_t(200000), size_t(3), size_t(70000)}) {
        for (const bool random : {true, false}) {
            piece.resize(size);
            for (uint8_t &b : piece)
                b = random ? uint8_t(rng()) : uint8_t(size);
            size_t length = 0;
            ASSERT_EQ(stream.compress(piece.data(), piece.size(), compressed, length), DeflateStream::Result::Ok);
            ASSERT_TRUE(inflater.inflatePiece(compressed.data(), length, inflated)) << size;
            EXPECT_EQ(inflated, piece) << size;
        }
    }
}

namespace {

// The pages of bytes from offset on that are in memory.
size_t residentPagesFrom(const ScratchBytes &bytes, size_t offset)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(bytes.data()) + offset + page - 1) / page * page;
    const uintptr_t to = reinterpret_cast<uintptr_t>(bytes.data() + bytes.size()) / page * page;
    if (to <= from)
        return 0;
    std::vector<unsigned char> in((to - from) / page);
    if (mincore(reinterpret_cast<void *>(from), to - from, in.data()) != 0)
        return SIZE_MAX;
    size_t resident = 0;
    for (const unsigned char flags : in)
        resident += flags & 1;
    return resident;
}

} // namespace

// A rect larger than any before grows the output buffer; what the buffer held is not carried over, or
// the copy would bring back the pages the encoder gave back after the last large rect, and keep them
// for as long as no rect compresses into as many bytes. The sizes exceed what the allocator takes from
// its heap, so that the grown buffer starts on pages of its own.
TEST(DeflateStream, GrowingTheOutputLeavesThePagesItDoesNotWriteOutOfMemory)
{
    constexpr size_t large = size_t(40) << 20, skip = size_t(4) << 20;
    DeflateStream stream;
    Inflater inflater;
    ScratchBytes compressed;
    std::vector<uint8_t> inflated;
    for (const size_t size : {large, large + large / 4}) {
        const std::vector<uint8_t> piece(size, 9);
        size_t length = 0;
        ASSERT_EQ(stream.compress(piece.data(), piece.size(), compressed, length), DeflateStream::Result::Ok);
        ASSERT_LT(length, skip);
        ASSERT_TRUE(inflater.inflatePiece(compressed.data(), length, inflated));
        ASSERT_EQ(inflated, piece);
    }
    EXPECT_EQ(residentPagesFrom(compressed, skip), 0u);
}

// Whole screens one after another keep the pages past the kept part, so that none is faulted in again
// for the next; the small use after them gives those pages back and leaves the kept part alone.
TEST(ScratchPages, ARunOfLargeUsesKeepsItsPagesAndTheSmallUseAfterGivesThemBack)
{
    constexpr size_t large = size_t(40) << 20, keep = size_t(4) << 20;
    ScratchBytes bytes(large);
    ScratchPages pages(keep);
    const size_t pastKeep = residentPagesFrom(bytes, keep);
    for (int use = 0; use < 2; ++use) {
        std::fill(bytes.begin(), bytes.end(), uint8_t(use + 1));
        pages.afterUse(bytes.data(), large);
        EXPECT_GT(residentPagesFrom(bytes, keep), pastKeep / 2) << "large use " << use;
    }
    pages.afterUse(bytes.data(), 100);
    EXPECT_EQ(residentPagesFrom(bytes, keep), 0u);
    EXPECT_EQ(bytes[keep - 1], 2);
    // Once given back, a further small use has nothing to give.
    bytes[keep] = 7;
    pages.afterUse(bytes.data(), 100);
    EXPECT_EQ(bytes[keep], 7);
}

// The first whole picture of a still screen is a large use that no use follows: its pages go back once
// the session goes idle, not at the next update, which may never come. The kept part stays, and what
// was given back is not given again.
TEST(ScratchPages, ALargeUseThatNoUseFollowsGivesItsPagesBackWhenTheHolderGoesIdle)
{
    constexpr size_t large = size_t(40) << 20, keep = size_t(4) << 20;
    ScratchBytes bytes(large);
    ScratchPages pages(keep);
    std::fill(bytes.begin(), bytes.end(), uint8_t(3));
    pages.afterUse(bytes.data(), large);
    ASSERT_GT(residentPagesFrom(bytes, keep), 0u);
    pages.giveBack(bytes.data());
    EXPECT_EQ(residentPagesFrom(bytes, keep), 0u);
    EXPECT_EQ(bytes[keep - 1], 3);
    bytes[keep] = 7;
    pages.giveBack(bytes.data());
    pages.afterUse(bytes.data(), 100);
    EXPECT_EQ(bytes[keep], 7);
}

TEST(DeflateStream, AFailedCallRetiresTheStreamForGood)
{
    DeflateStream stream;
    Inflater inflater;
    std::vector<uint8_t> piece(1000, 7), inflated;
    ScratchBytes compressed;
    size_t length = 0;
    ASSERT_EQ(stream.compress(piece.data(), piece.size(), compressed, length), DeflateStream::Result::Ok);
    ASSERT_TRUE(inflater.inflatePiece(compressed.data(), length, inflated));
    // Input that deflate refuses: the client's inflater can no longer be trusted to be in step.
    testing::internal::CaptureStderr();
    EXPECT_EQ(stream.compress(nullptr, 10, compressed, length), DeflateStream::Result::Broken);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("deflate failed"), std::string::npos);
    EXPECT_TRUE(stream.broken());
    EXPECT_EQ(stream.compress(piece.data(), piece.size(), compressed, length), DeflateStream::Result::Broken);
    EXPECT_EQ(length, 0u);
}
