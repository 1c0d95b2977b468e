/*
 * Tests the encoder that sends gray tiles to red-only clients while keeping a model of the pixels
 * each client holds. The main tests paint a colour frame, encode the damaged tiles, apply the
 * payloads to a reference client and compare its pixels with gray levels computed independently.
 * The encoder's CRC of a block, 0 where it does not know the content, is checked against the
 * client's own pixels. Screen copies must reach both client and model before the next tiles are
 * coded, or deltas would build on the wrong pixels. Further tests cover resets, failures,
 * statistics and the staging dump.
 */
#include "server/encoders/EncoderSet.h"
#include "server/encoders/GrayEncoder.h"
#include "server/encoders/HyperJPGEncoder.h"
#include "tests/encoders/support/ConfigGuard.h"
#include "tests/encoders/support/GrayClient.h"
#include "tests/core/support/RecordingBuffer.h"
#include "tests/encoders/support/TestFormats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <cstring>
#include <map>
#include <random>
#include <string>

namespace Vymora {
namespace {

using Vymora::Test::GrayClient;

// A native frame that the tests paint into, with the gray levels a client should see computed here.
struct Frame {
    // Rows are packed without padding, four bytes per pixel in the order blue, green, red and one
    // byte that set leaves alone.
    Image image;

    Frame(int32_t w, int32_t h) : image(Vymora::Test::patternImage(w, h)) {}

    // Does no bounds check, so callers keep their rects within the image.
    uint8_t *at(int32_t x, int32_t y) { return image.pixels.data() + (size_t(y) * size_t(image.width) + size_t(x)) * 4; }
    void set(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b)
    {
        uint8_t *p = at(x, y);
        p[0] = b, p[1] = g, p[2] = r;
    }
    // The weights add up to 256, so a pixel with three equal channels keeps its value exactly,
    // while pure red 255 gives 77 x 255 >> 8 = 76. The result is compared byte for byte with
    // decoded tiles, so weights and truncation have to match the encoder's conversion.
    std::vector<uint8_t> gray(const Rect &r)
    {
        std::vector<uint8_t> out;
        for (int32_t y = r.top; y < r.bottom; ++y) {
            for (int32_t x = r.left; x < r.right; ++x) {
                const uint8_t *p = at(x, y);
                out.push_back(uint8_t((77 * p[2] + 150 * p[1] + 29 * p[0]) >> 8));
            }
        }
        return out;
    }
    void fill(const Rect &r, uint8_t v)
    {
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x)
                set(x, y, v, v, v);
    }
    void noise(const Rect &r, std::mt19937 &rng)
    {
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x)
                set(x, y, uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
    }
    // Colourful, smooth, slightly grainy: what JPEG codes best.
    void photo(const Rect &r, std::mt19937 &rng)
    {
        // Between 0 and 6.27, about one full turn, so successive photos differ.
        const double phase = double(rng() % 628) / 100.0;
        for (int32_t y = r.top; y < r.bottom; ++y) {
            for (int32_t x = r.left; x < r.right; ++x) {
                // s lies within -1 to 1. With the grain, red stays within 24 to 232, green within
                // 34 to 222 and blue within 56 to 160, so no channel wraps and creates a hard
                // edge.
                const double s = std::sin(x * 0.05 + phase) * std::cos(y * 0.04 - phase);
                const int grain = int(rng() % 9) - 4;
                set(x, y, uint8_t(128 + 100 * s + grain), uint8_t(128 - 90 * s + grain), uint8_t(60 + grain + (x % 97)));
            }
        }
    }
    // A few dark marks on what is there: small edits on known content.
    void edit(const Rect &r, std::mt19937 &rng)
    {
        // Positions may repeat, so 40 is the largest number of changed pixels. The rect must not
        // be empty, because its width and height are divisors.
        for (int i = 0; i < 40; ++i)
            set(r.left + int32_t(rng() % uint32_t(r.width())), r.top + int32_t(rng() % uint32_t(r.height())), 10, 10, 10);
    }
    void copy(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h)
    {
        // Source and destination overlap in a scroll, so rows are read from a snapshot and cannot
        // pick up pixels already moved.
        Image source = image;
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(at(dx, dy + y), source.pixels.data() + (size_t(sy + y) * size_t(image.width) + size_t(sx)) * 4,
                        size_t(w) * 4);
    }
};

// Cuts from the origin in steps of 256 and clips the last column and row: 700 by 520 gives nine
// tiles, the corner one 188 wide and 8 high.
std::vector<Rect> gridTiles(int32_t w, int32_t h)
{
    std::vector<Rect> tiles;
    for (int32_t y = 0; y < h; y += 256)
        for (int32_t x = 0; x < w; x += 256)
            tiles.push_back({y, x, std::min(y + 256, h), std::min(x + 256, w)});
    return tiles;
}

// One update through the encoder and the client; returns the encodings used.
std::vector<int32_t> sendUpdate(GrayEncoder &encoder, GrayClient &client, Frame &frame, const std::vector<Rect> &damage)
{
    std::vector<Rect> tiles;
    // splitRect appends, so the tiles of all damage rects form one set.
    for (const Rect &r : damage)
        encoder.splitRect(r, tiles);
    std::vector<Encoder::TilePayload> payloads;
    EXPECT_TRUE(encoder.encodeTileSet(tiles, &frame.image, payloads));
    EXPECT_EQ(payloads.size(), tiles.size());
    std::vector<int32_t> used;
    // Also bounded by the tiles, so a payload count that is off is reported above without reading
    // past either list.
    for (size_t i = 0; i < payloads.size() && i < tiles.size(); ++i) {
        std::string error;
        EXPECT_TRUE(client.apply(tiles[i], payloads[i].encoding, payloads[i].bytes, error))
            << error << " at tile " << tiles[i].left << "," << tiles[i].top;
        // 28 marks a JPEG, whose pixels only come close; the other encodings have to give the
        // exact levels.
        if (payloads[i].encoding != 28) {
            EXPECT_EQ(client.block(tiles[i]), frame.gray(tiles[i])) << "lossless tile decodes to other levels";
        }
        used.push_back(payloads[i].encoding);
    }
    return used;
}

// Every tile the encoder vouches for is, byte for byte, what the client holds.
void expectChecksMatch(GrayEncoder &encoder, const GrayClient &client)
{
    for (const Rect &t : gridTiles(client.width(), client.height())) {
        // The whole grid is checked after each update, not just the damage, so a wrong change
        // elsewhere in the model is found too. 0 means that the encoder does not vouch for the
        // block.
        const uint32_t crc = encoder.referenceCrc(t.left, t.top, t.width(), t.height());
        if (crc == 0)
            continue;
        EXPECT_FALSE(client.inexact(t)) << "vouched for a tile holding JPEG pixels at " << t.left << "," << t.top;
        const uint32_t held = client.crcOf(t);
        // A true CRC of 0 is reported as 1 to keep it apart from unknown, so the client's value is
        // mapped the same way.
        EXPECT_EQ(crc, held == 0 ? 1u : held) << "at " << t.left << "," << t.top;
    }
}

TEST(GrayEncoder, ReferenceClientFollowsChangingUpdates)
{
    const int32_t W = 700, H = 520;
    Frame frame(W, H);
    // No output buffer is needed, since encodeTileSet returns its payloads instead of writing
    // them.
    GrayEncoder encoder(nullptr, Vymora::Test::redOnly8(), 75);
    GrayClient client;
    client.resize(W, H);
    std::mt19937 rng(7);
    std::map<int32_t, int> seen;

    for (int32_t e : sendUpdate(encoder, client, frame, {{0, 0, H, W}}))
        ++seen[e];
    expectChecksMatch(encoder, client);
    for (int update = 0; update < 40; ++update) {
        // x is at most 399 and y at most 219, and the sides below are at most 299, so r ends by
        // 698 and 518, inside the frame.
        const int32_t x = int32_t(rng() % uint32_t(W - 300)), y = int32_t(rng() % uint32_t(H - 300));
        const Rect r = Rect::fromXywh(x, y, 40 + int32_t(rng() % 260), 40 + int32_t(rng() % 260));
        // Forty updates go through the cases in turn: 0 to 3 come up seven times, 4 and the
        // default six times.
        switch (update % 6) {
        case 0: frame.photo(r, rng); break;
        case 1: frame.edit(r, rng); break;
        case 2: frame.fill(r, uint8_t(rng())); break;
        // Only 24 by 24 pixels change, but the damage is still all of r, at least 40 by 40, so the
        // tile mixes noise with content the client may already have.
        case 3: frame.noise(Rect::fromXywh(x, y, 24, 24), rng); break;
        case 4: {
            // A scroll: the client copies, the encoder's model follows, only the exposed strip is damage.
            const int32_t w = 200, h = 150, dy = 16;
            // 134 rows move up by 16, which exposes the rows from y + 134 to y + 150.
            frame.copy(x, y + dy, x, y, w, h - dy);
            client.copy(x, y + dy, x, y, w, h - dy);
            // Must come before the strip is encoded: from here on the model describes the client
            // after its copy, and later deltas rely on that.
            encoder.noteCopy(x, y + dy, x, y, w, h - dy);
            frame.edit(Rect::fromXywh(x, y + h - dy, w, dy), rng);
            for (int32_t e : sendUpdate(encoder, client, frame, {Rect::fromXywh(x, y + h - dy, w, dy)}))
                ++seen[e];
            expectChecksMatch(encoder, client);
            // r itself was not painted in this case, so the common damage step below is skipped.
            continue;
        }
        default: frame.edit(r, rng); break;
        }
        // Damage as a capture gives it: the changed rect, often plus an unchanged neighbour.
        std::vector<Rect> damage{r};
        // The corner is sent again whether or not anything in it changed, so content the client
        // already holds is coded as well.
        if (update % 2)
            damage.push_back(Rect::fromXywh(W - 64, H - 64, 64, 64));
        for (int32_t e : sendUpdate(encoder, client, frame, damage))
            ++seen[e];
        expectChecksMatch(encoder, client);
    }
    // In this order: solid, lossless, delta, JPEG. The fixed seed makes the mix the same on each
    // run, so changed sizes or painting steps can make one of them vanish here.
    for (int32_t e : {25, 26, 27, 28})
        EXPECT_GT(seen[e], 0) << "encoding " << e << " never came up";
}

// A non-incremental request resets the model, a new frame size replaces it: either way the next update
// codes every tile without a reference.
TEST(GrayEncoder, ResetOrResizeLeavesTheNextUpdateWithoutReferences)
{
    const auto bands = [](int32_t w) {
        // Three bands of 66, 67 and 67 rows cover the full 200 rows at the given width.
        return std::vector<Rect>{{0, 0, 66, w}, {66, 0, 133, w}, {133, 0, 200, w}};
    };
    for (const bool resize : {false, true}) {
        SCOPED_TRACE(resize ? "size change" : "reset");
        Frame frame(300, 200);
        GrayEncoder encoder(nullptr, Vymora::Test::redOnly8(), 75);
        GrayClient client;
        client.resize(300, 200);
        sendUpdate(encoder, client, frame, bands(300));
        ASSERT_NE(encoder.referenceCrc(0, 0, 300, 66), 0u) << "the flat panel is known";
        std::mt19937 rng(3);
        if (resize) {
            // The encoder is not told about the new size and has to notice it from the next image.
            frame = Frame(320, 200);
            client.resize(320, 200);
        } else {
            // The client is left as it is and still holds the old pixels; only the encoder gives
            // up referring to them.
            encoder.resetReference();
            EXPECT_EQ(encoder.referenceCrc(0, 0, 300, 66), 0u);
        }
        // Small edits on known content would normally invite a delta, so its absence below says
        // something.
        frame.edit({0, 0, 200, frame.image.width}, rng);
        // The counters already include the first update, so only their growth is compared: each
        // new tile has to count as one without a reference.
        const uint64_t before = encoder.stats().noReference, tilesBefore = encoder.stats().tiles;
        for (int32_t e : sendUpdate(encoder, client, frame, bands(frame.image.width)))
            EXPECT_NE(e, 27);
        EXPECT_EQ(encoder.stats().noReference - before, encoder.stats().tiles - tilesBefore);
        // The update itself fills the model again, so the top band is vouched for once more.
        EXPECT_NE(encoder.referenceCrc(0, 0, frame.image.width, 66), 0u);
    }
}

TEST(GrayEncoder, ReferenceCrcReportsUnknownAsZeroAndAZeroCrcAsOne)
{
    // Gray levels 9d 0a d9 6d have the CRC-32 0.
    const uint8_t levels[4] = {0x9d, 0x0a, 0xd9, 0x6d};
    Frame frame(4, 2);
    for (int32_t x = 0; x < 4; ++x) {
        frame.set(x, 0, levels[x], levels[x], levels[x]);
        frame.set(x, 1, 1, 1, 1);
    }
    GrayEncoder encoder(nullptr, Vymora::Test::redOnly8(), 75);
    EXPECT_EQ(encoder.referenceCrc(0, 0, 4, 1), 0u) << "empty model";
    std::vector<Encoder::TilePayload> payloads;
    ASSERT_TRUE(encoder.encodeTileSet({Rect::fromXywh(0, 0, 4, 1)}, &frame.image, payloads));
    EXPECT_EQ(encoder.referenceCrc(0, 0, 4, 1), 1u);
    // One unknown pixel is enough to make the whole block unknown.
    EXPECT_EQ(encoder.referenceCrc(0, 0, 4, 2), 0u) << "second row never sent";
    // The block covers columns 1 to 4 of a model whose last column is 3.
    EXPECT_EQ(encoder.referenceCrc(1, 0, 4, 1), 0u) << "block beyond the model";
    EXPECT_EQ(encoder.referenceCrc(0, 0, 0, 1), 0u) << "an empty block vouches for nothing";
}

TEST(GrayEncoder, EncoderSetBuildsItForRedOnlyClients)
{
    EncoderSet set(nullptr, Vymora::Test::redOnly8());
    Encoder *encoder = set.select(25);
    ASSERT_NE(dynamic_cast<GrayEncoder *>(encoder), nullptr);
    // Asking for 25 gives an encoder that calls itself 28: one object serves the gray tile
    // numbers, and each payload names the encoding it really uses.
    EXPECT_EQ(encoder->encodingType(), 28);
    EXPECT_TRUE(encoder->usesTileSet());
    EXPECT_TRUE(encoder->takesNativeImage());
}

TEST(GrayEncoder, SplitsAsHyperJpgDoes)
{
    GrayEncoder gray(nullptr, Vymora::Test::redOnly8(), 75);
    HyperJPGEncoder hyper(nullptr, nativePixelFormat());
    for (const Rect &r : {Rect::fromXywh(10, 20, 300, 300), Rect::fromXywh(0, 0, 256, 256), Rect::fromXywh(5, 5, 700, 90)}) {
        std::vector<Rect> a, b;
        gray.splitRect(r, a);
        hyper.splitRect(r, b);
        // Whole lists are compared, so both the cuts and the order of the tiles must agree.
        EXPECT_EQ(a, b);
    }
    std::vector<Rect> four;
    gray.splitRect(Rect::fromXywh(0, 0, 300, 300), four);
    EXPECT_EQ(four.size(), 4u);
}

TEST(GrayEncoder, WholeRectIsOneGrayJpegAfterItsLengthAndForgetsTheModel)
{
    Frame frame(300, 200);
    GrayEncoder encoder(nullptr, Vymora::Test::redOnly8(), 75);
    std::vector<Encoder::TilePayload> payloads;
    ASSERT_TRUE(encoder.encodeTileSet({Rect::fromXywh(0, 0, 100, 100)}, &frame.image, payloads));
    ASSERT_NE(encoder.referenceCrc(0, 0, 100, 100), 0u);

    Vymora::Test::RecordingBuffer out; // big-endian: a standard client, and the length is there all the same
    GrayEncoder writer(&out, Vymora::Test::redOnly8(), 75);
    const Rect r = Rect::fromXywh(20, 30, 120, 90);
    ASSERT_TRUE(writer.encodeRect(r, &frame.image));
    ASSERT_GT(out.bytes.size(), 4u);
    const uint32_t length = uint32_t(out.bytes[0]) << 24 | uint32_t(out.bytes[1]) << 16 | uint32_t(out.bytes[2]) << 8 | out.bytes[3];
    // The length leaves out its own four bytes, which are read most significant byte first.
    EXPECT_EQ(length, out.bytes.size() - 4);
    std::vector<uint8_t> decoded;
    EXPECT_TRUE(Vymora::Test::decodeGrayJpeg({out.bytes.begin() + 4, out.bytes.end()}, 120, 90, decoded));

    Vymora::Test::RecordingBuffer out2;
    GrayEncoder modelled(&out2, Vymora::Test::redOnly8(), 75);
    ASSERT_TRUE(modelled.encodeTileSet({Rect::fromXywh(0, 0, 100, 100)}, &frame.image, payloads));
    // Writes a lossy picture over pixels 50 to 59 in both directions, in the middle of a tile the
    // model knew exactly.
    ASSERT_TRUE(modelled.encodeRect(Rect::fromXywh(50, 50, 10, 10), &frame.image));
    EXPECT_EQ(modelled.referenceCrc(0, 0, 100, 100), 0u);
    // Only the pixels of the rect are forgotten: this block ends at pixel 49 and stays known,
    // while the full tile above contains unknown pixels.
    EXPECT_NE(modelled.referenceCrc(0, 0, 50, 50), 0u);
    EXPECT_FALSE(modelled.encodeRect(r, nullptr));
}

TEST(GrayEncoder, StatsLineEvery120TileSetsOnlyWhenProfiling)
{
    for (const bool profile : {true, false}) {
        Vymora::Test::ConfigGuard config;
        config->profile = profile;
        Frame frame(64, 64);
        // A flat frame makes every tile solid, which fixes the counts in the expected line.
        frame.fill({0, 0, 64, 64}, 50);
        GrayEncoder encoder(nullptr, Vymora::Test::redOnly8(), 75);
        std::vector<Encoder::TilePayload> payloads;
        testing::internal::CaptureStdout();
        for (int i = 0; i < 119; ++i)
            ASSERT_TRUE(encoder.encodeTileSet({Rect::fromXywh(0, 0, 8, 8)}, &frame.image, payloads));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(encoder.stats().frames, 119u);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(encoder.encodeTileSet({Rect::fromXywh(0, 0, 8, 8)}, &frame.image, payloads));
        const std::string line = testing::internal::GetCapturedStdout();
        // rfind with position 0 matches only at the start, so it works as a prefix test: 0 if the
        // line begins this way, npos if not. The 120 payloads of one byte each round down to 0 KB.
        EXPECT_EQ(line.rfind("gray: 120 tiles over 120 frames, 0 KB  solid 120  lossless 0", 0), profile ? 0u : std::string::npos)
            << line;
        // The counters start over after 120 sets with profiling off as well, just without the
        // line.
        EXPECT_EQ(encoder.stats().frames, 0u) << "counters restart";
    }
}

std::vector<uint8_t> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty, which the check for a missing dump relies on.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(GrayEncoder, StagingDumpShowsTheModelAndWhatIsKnown)
{
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/gray-stage-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("VY_STAGE_DIR", dir, 1); // read once per process: before anything else stages
    Frame frame(8, 2);
    frame.fill({0, 0, 2, 8}, 200);
    GrayEncoder encoder(nullptr, Vymora::Test::redOnly8(), 75);
    encoder.dumpStage("2model", 16);
    EXPECT_TRUE(readFile(std::string(dir) + "/000016-2model.gray").empty()) << "no model yet";
    std::vector<Encoder::TilePayload> payloads;
    // Sends only the left half, so the dump has both known and unknown pixels to show.
    ASSERT_TRUE(encoder.encodeTileSet({Rect::fromXywh(0, 0, 4, 2)}, &frame.image, payloads));
    encoder.dumpStage("2model", 16);

    // Width 8 and height 2, each as four bytes with the lowest first, go before the pixels in both
    // files.
    const std::vector<uint8_t> header{8, 0, 0, 0, 2, 0, 0, 0};
    std::vector<uint8_t> picture = header, known = header;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Unknown pixels appear as 0 in the picture, just like real black; the second file
            // tells the two apart with 255 for known and 0 for unknown.
            picture.push_back(x < 4 ? 200 : 0);
            known.push_back(x < 4 ? 255 : 0);
        }
    }
    EXPECT_EQ(readFile(std::string(dir) + "/000016-2model.gray"), picture);
    EXPECT_EQ(readFile(std::string(dir) + "/000016-2model-known.gray"), known);
    // rmdir removes only an empty directory, so both files have to go first.
    std::remove((std::string(dir) + "/000016-2model.gray").c_str());
    std::remove((std::string(dir) + "/000016-2model-known.gray").c_str());
    rmdir(dir);
}

TEST(GrayEncoder, RefusesRectsOutsideTheImageWithoutTouchingTheModel)
{
    Frame frame(64, 64);
    GrayEncoder encoder(nullptr, Vymora::Test::redOnly8(), 75);
    std::vector<Encoder::TilePayload> payloads;
    EXPECT_FALSE(encoder.encodeTileSet({Rect::fromXywh(0, 0, 8, 8)}, nullptr, payloads));
    // The second rect would end at 68 in a 64 pixel image. The good one before it is not coded
    // either, as the empty payloads and the frame count of 0 show.
    EXPECT_FALSE(encoder.encodeTileSet({Rect::fromXywh(0, 0, 8, 8), Rect::fromXywh(60, 60, 8, 8)}, &frame.image, payloads));
    EXPECT_TRUE(payloads.empty());
    EXPECT_EQ(encoder.stats().frames, 0u);
    // A set without tiles is no error.
    EXPECT_TRUE(encoder.encodeTileSet({}, &frame.image, payloads));
}

// A tile the codec cannot send (here an empty one) fails the whole set: nothing is returned and the
// model keeps what it knew, also of the set's good tiles.
TEST(GrayEncoder, AFailedTileFailsTheWholeSetAndLeavesTheModel)
{
    Frame frame(64, 64);
    GrayEncoder encoder(nullptr, Vymora::Test::redOnly8(), 75);
    std::vector<Encoder::TilePayload> payloads;
    ASSERT_TRUE(encoder.encodeTileSet({Rect::fromXywh(0, 0, 32, 32)}, &frame.image, payloads));
    const uint32_t known = encoder.referenceCrc(0, 0, 32, 32);
    ASSERT_NE(known, 0u);
    // Repainted so that the good tile in the first set below would get another CRC if the model
    // took it over before the whole set had succeeded.
    frame.fill({0, 0, 64, 64}, 9);
    // A rect with no width or no height still lies inside the image, so it passes the bounds check
    // and fails only in the codec. The line on stderr counts the whole set, 2 tiles and then 1,
    // not just those that failed.
    for (const std::vector<Rect> &set : {std::vector<Rect>{Rect::fromXywh(0, 0, 32, 32), Rect::fromXywh(40, 40, 0, 8)},
                                         std::vector<Rect>{Rect::fromXywh(8, 8, 8, 0)}}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(encoder.encodeTileSet(set, &frame.image, payloads));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "grayscale coder produced nothing for " + std::to_string(set.size()) + " tiles\n");
        EXPECT_TRUE(payloads.empty());
        EXPECT_EQ(encoder.referenceCrc(0, 0, 32, 32), known);
        // Both counters still stand at the one good set from the start, so a failed set leaves no
        // trace in the statistics.
        EXPECT_EQ(encoder.stats().frames, 1u);
        EXPECT_EQ(encoder.stats().tiles, 1u);
    }
}

} // namespace
} // namespace Vymora
