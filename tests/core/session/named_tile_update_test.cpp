// Named tiles through a session's update path: a standard client that lists JPEG (21) and named tiles
// (23) watches a scripted capture go back and forth between pictures made of 256 x 256 JPEG tiles.
#include "server/base/RfbNumbers.h"
#include "server/base/ServerConfig.h"
#include "server/core/capture/CaptureContext.h"
#include "server/core/session/RfbProtocol.h"
#include "server/core/session/Session.h"
#include "server/trace/FlightRecorder.h"
#include "tests/core/support/LiveSession.h"
#include "tests/core/support/LoopbackPair.h"
#include "tests/core/support/RfbClient.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <utility>
#include <vector>

using namespace Vymora;
using Vymora::Test::LiveSession;
using Vymora::Test::RfbClient;
using Vymora::Test::WireRect;

namespace {

constexpr int32_t kWidth = 1024;
constexpr int32_t kHeight = 512;
constexpr int32_t kTile = 256;
constexpr int kTiles = (kWidth / kTile) * (kHeight / kTile);

// Pictures of eight smooth tiles, each tile told apart by its blue level. Pictures 0 and 1 share no
// tile; picture 2 is picture 0 with every tile moved one tile to the left (the first column going
// round to the last); picture 3 has the top row of picture 0 and a new bottom row. Setting `shown`
// makes the next capture report the whole frame changed.
class PictureScript : public SysCapture {
public:
    PictureScript()
    {
        paint(pictures[0], 0, 0);
        paint(pictures[1], 14, 14);
        pictures[2].allocate(kWidth, kHeight, nativePixelFormat());
        for (int32_t x = 0; x < kWidth; x += kTile) {
            const int32_t from = (x + kTile) % kWidth;
            pictures[2].copyRect(pictures[0], from, 0, Rect::fromXywh(x, 0, kTile, kHeight));
        }
        paint(pictures[3], 0, 7);
    }

    const Image &picture(int n) const { return pictures[n]; }

    std::atomic<int> shown{0};

    bool start() override { return true; }
    void frameSize(int32_t &w, int32_t &h) override { w = kWidth, h = kHeight; }
    bool grabFrame(Image &frame) override
    {
        frame.copyFrom(&pictures[grabbed]);
        return true;
    }
    void screenRect(int32_t &l, int32_t &t, int32_t &r, int32_t &b) override { l = 0, t = 0, r = kWidth, b = kHeight; }
    void takeDamage(DamageRegion &out) override
    {
        out = DamageRegion();
        const int next = shown.load();
        if (next == grabbed)
            return;
        grabbed = next;
        out.add(Rect{0, 0, kHeight, kWidth});
    }
    bool pointerPos(int32_t &x, int32_t &y) override
    {
        x = y = -1;
        return false;
    }
    void sourceSize(int32_t &w, int32_t &h) override { w = kWidth, h = kHeight; }

private:
    static void paint(Image &image, int topShift, int bottomShift)
    {
        image.allocate(kWidth, kHeight, nativePixelFormat());
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                uint8_t *p = image.pixels.data() + (size_t(y) * kWidth + size_t(x)) * 4;
                const int tile = (y / kTile) * (kWidth / kTile) + x / kTile;
                p[0] = uint8_t(tile * 28 + (y < kTile ? topShift : bottomShift));
                p[1] = uint8_t(x % kTile);
                p[2] = uint8_t(y % kTile);
                p[3] = 0;
            }
        }
    }

    Image pictures[4];
    int grabbed = 0;
};

// Mean absolute difference per sample between a JPEG decoded as RGB and the rect of a native
// picture; 255 when it does not decode to the rect's size.
double jpegError(const std::vector<uint8_t> &jpeg, const Image &picture, const Rect &rect)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = [](j_common_ptr) { std::abort(); };
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), (unsigned long)jpeg.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    double error = 255;
    if (int(info.output_width) == rect.width() && int(info.output_height) == rect.height()) {
        std::vector<uint8_t> row(size_t(rect.width()) * 3);
        int64_t sum = 0;
        for (int32_t y = rect.top; y < rect.bottom; ++y) {
            JSAMPROW rows[1] = {row.data()};
            jpeg_read_scanlines(&info, rows, 1);
            for (int32_t x = 0; x < rect.width(); ++x) {
                const uint8_t *bgrx = picture.row(y) + size_t(rect.left + x) * 4;
                for (int c = 0; c < 3; ++c)
                    sum += std::abs(int(row[size_t(x) * 3 + size_t(c)]) - int(bgrx[2 - c]));
            }
        }
        error = double(sum) / (3.0 * double(rect.area()));
    }
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    return error;
}

// One FramebufferUpdate of named tiles; false when it does not come or holds anything else.
bool readTiles(RfbClient &viewer, std::vector<WireRect> &tiles)
{
    if (!viewer.readUpdate(tiles))
        return false;
    for (const WireRect &t : tiles)
        if (t.encoding != Encoding::NewNamedTile && t.encoding != Encoding::NamedTile)
            return false;
    return true;
}

// SetPixelFormat of 32 bits per pixel, the native layout or red alone.
bool setThirtyTwoBits(RfbClient &viewer, bool redOnly)
{
    const uint8_t channelMax = redOnly ? 0 : 255;
    return viewer.setPixelFormat({32, uint8_t(redOnly ? 8 : 24), 0, 1, 0, 255, 0, channelMax, 0, channelMax, 16, 8, 0, 0,
                                  0, 0});
}

// The sum of each mark's values recorded since the cursor, which moves on.
std::map<uint16_t, int64_t> markTotals(TraceCursor &cursor)
{
    std::map<uint16_t, int64_t> totals;
    TraceEntry entries[FlightRecorder::ReadBatch];
    while (size_t n = FlightRecorder::instance().read(cursor, entries, FlightRecorder::ReadBatch))
        for (size_t i = 0; i < n; ++i)
            totals[entries[i].span] += entries[i].value;
    return totals;
}

using IdsByPlace = std::map<std::pair<int, int>, uint64_t>;

// The tiles of one update as place → id, all of them with the encoding and the given side.
IdsByPlace idsOf(const std::vector<WireRect> &tiles, int encoding, int side = kTile)
{
    IdsByPlace ids;
    for (const WireRect &t : tiles) {
        EXPECT_EQ(t.encoding, encoding) << "tile at " << t.x << "," << t.y;
        EXPECT_EQ(t.w, side);
        EXPECT_EQ(t.h, side);
        ids[{t.x, t.y}] = t.id;
    }
    return ids;
}

// The ids of an update's tiles in the order they came.
std::vector<uint64_t> idsInOrder(const std::vector<WireRect> &tiles)
{
    std::vector<uint64_t> ids;
    for (const WireRect &t : tiles)
        ids.push_back(t.id);
    return ids;
}

std::vector<uint64_t> idRange(uint64_t first)
{
    std::vector<uint64_t> ids;
    for (int i = 0; i < kTiles; ++i)
        ids.push_back(first + uint64_t(i));
    return ids;
}

// Every new tile of an update carries the JPEG of that place of the picture.
void expectNewTilesShow(const std::vector<WireRect> &tiles, const Image &picture)
{
    for (const WireRect &t : tiles) {
        if (t.encoding != Encoding::NewNamedTile)
            continue;
        EXPECT_LT(jpegError(t.body, picture, Rect::fromXywh(t.x, t.y, t.w, t.h)), 6.0) << "tile at " << t.x << "," << t.y;
    }
}

// A session on its own thread over the picture script, with the viewer past the handshake. The
// flight recorder keeps records while it lives; `cursor` starts at its creation.
struct ScriptedSession : LiveSession {
    explicit ScriptedSession(const std::vector<int32_t> &encodings)
    {
        ensureCoreApplication();
        FlightRecorder::instance().start(0);
        FlightRecorder::instance().addReader();
        cursor.position = FlightRecorder::instance().writeIndex();
        auto script = std::make_unique<PictureScript>();
        pictures = script.get();
        hub.setSource(std::move(script));
        ready = start(&hub, encodings);
    }

    ~ScriptedSession()
    {
        stop();
        FlightRecorder::instance().removeReader();
    }

    CaptureContext hub;
    PictureScript *pictures = nullptr;
    TraceCursor cursor;
    bool ready = false;
};

} // namespace

TEST(NamedTileUpdateTest, RepeatedTilesGoByNameAndNewOnesUnderNewIds)
{
    ScriptedSession s({Encoding::Jpeg, Encoding::NamedTile});
    ASSERT_TRUE(s.ready);
    RfbClient &viewer = *s.client;
    PictureScript *pictures = s.pictures;

    std::vector<WireRect> tiles;
    ASSERT_TRUE(viewer.request(false));
    ASSERT_TRUE(readTiles(viewer, tiles));
    EXPECT_EQ(idsInOrder(tiles), idRange(1));
    expectNewTilesShow(tiles, pictures->picture(0));
    const IdsByPlace first = idsOf(tiles, Encoding::NewNamedTile);
    ASSERT_TRUE(viewer.request(true));
    ASSERT_TRUE(viewer.quietFor(300)) << "nothing changed, nothing is due";

    // Each picture is new once, then comes back by name under the ids of its first showing.
    const std::pair<int, int> steps[] = {
        {1, Encoding::NewNamedTile}, {0, Encoding::NamedTile}, {1, Encoding::NamedTile}};
    IdsByPlace second;
    for (const auto &[picture, encoding] : steps) {
        SCOPED_TRACE(testing::Message() << "picture " << picture << ", encoding " << encoding);
        pictures->shown.store(picture);
        ASSERT_TRUE(readTiles(viewer, tiles));
        expectNewTilesShow(tiles, pictures->picture(picture));
        const IdsByPlace ids = idsOf(tiles, encoding);
        if (second.empty()) {
            EXPECT_EQ(idsInOrder(tiles), idRange(9));
            second = ids;
        }
        EXPECT_EQ(ids, picture == 0 ? first : second);
        ASSERT_TRUE(viewer.request(true));
    }

    // The first picture's tiles in other places are still the same tiles.
    pictures->shown.store(2);
    ASSERT_TRUE(readTiles(viewer, tiles));
    for (const auto &[place, id] : idsOf(tiles, Encoding::NamedTile))
        EXPECT_EQ(id, first.at({(place.first + kTile) % kWidth, place.second})) << place.first << "," << place.second;
    ASSERT_TRUE(viewer.request(true));

    // Held and new tiles in one update: only the new ones are encoded, each with its own JPEG.
    pictures->shown.store(3);
    ASSERT_TRUE(readTiles(viewer, tiles));
    ASSERT_EQ(tiles.size(), size_t(kTiles));
    expectNewTilesShow(tiles, pictures->picture(3));
    uint64_t nextNew = 17;
    for (const WireRect &t : tiles) {
        SCOPED_TRACE(testing::Message() << "tile at " << t.x << "," << t.y);
        EXPECT_EQ(t.encoding, t.y < kTile ? Encoding::NamedTile : Encoding::NewNamedTile);
        EXPECT_EQ(t.id, t.y < kTile ? first.at({t.x, t.y}) : nextNew++);
    }

    // Another JPEG quality (level 7) makes every tile new again.
    ASSERT_TRUE(viewer.setEncodings({Encoding::Jpeg, Encoding::NamedTile, Encoding::QualityLowest + 7}));
    ASSERT_TRUE(viewer.request(false));
    ASSERT_TRUE(readTiles(viewer, tiles));
    idsOf(tiles, Encoding::NewNamedTile);
    EXPECT_EQ(idsInOrder(tiles), idRange(21));
    ASSERT_TRUE(viewer.request(true));
    ASSERT_TRUE(viewer.quietFor(300));

    const std::map<uint16_t, int64_t> totals = markTotals(s.cursor);
    EXPECT_EQ(totals.count(FlightSpan::TileSent) ? totals.at(FlightSpan::TileSent) : 0, 3 * kTiles + kTiles / 2);
    EXPECT_EQ(totals.count(FlightSpan::TileNamed) ? totals.at(FlightSpan::TileNamed) : 0, 3 * kTiles + kTiles / 2);
}

// Without HyperJPG each damaged rect is one JPEG: the whole picture is one named tile.
TEST(NamedTileUpdateTest, PlainJpegRectsAreNamedWhole)
{
    struct RestoreConfig {
        ServerConfig saved = serverConfig();
        ~RestoreConfig() { serverConfig() = saved; }
    } restore;
    serverConfig().hyperJpg = false;
    {
        ScriptedSession s({Encoding::Jpeg, Encoding::NamedTile});
        ASSERT_TRUE(s.ready);
        RfbClient &viewer = *s.client;
        std::vector<WireRect> tiles;
        ASSERT_TRUE(viewer.request(false));
        const std::pair<int, int> steps[] = {{0, Encoding::NewNamedTile},
                                             {1, Encoding::NewNamedTile},
                                             {0, Encoding::NamedTile},
                                             {1, Encoding::NamedTile}};
        for (size_t i = 0; i < std::size(steps); ++i) {
            const auto [picture, encoding] = steps[i];
            SCOPED_TRACE(testing::Message() << "picture " << picture << ", encoding " << encoding);
            s.pictures->shown.store(picture);
            ASSERT_TRUE(readTiles(viewer, tiles));
            ASSERT_EQ(tiles.size(), 1u);
            EXPECT_EQ(tiles[0].encoding, encoding);
            EXPECT_EQ(tiles[0].id, uint64_t(picture + 1));
            EXPECT_EQ(tiles[0].w * tiles[0].h, kWidth * kHeight);
            expectNewTilesShow(tiles, s.pictures->picture(picture));
            ASSERT_TRUE(viewer.request(true));
        }
    }
}

// Tiles held from one pixel format are not named into another: a red-only client gets gray tiles.
TEST(NamedTileUpdateTest, AnotherPixelFormatMakesEveryTileNew)
{
    ScriptedSession s({Encoding::Jpeg, Encoding::NamedTile});
    ASSERT_TRUE(s.ready);
    RfbClient &viewer = *s.client;
    std::vector<WireRect> tiles;
    ASSERT_TRUE(viewer.request(false));
    ASSERT_TRUE(readTiles(viewer, tiles));
    const IdsByPlace first = idsOf(tiles, Encoding::NewNamedTile);

    ASSERT_TRUE(setThirtyTwoBits(viewer, false));
    ASSERT_TRUE(viewer.request(false));
    ASSERT_TRUE(readTiles(viewer, tiles));
    EXPECT_EQ(idsOf(tiles, Encoding::NamedTile), first) << "the same format keeps the tiles";

    ASSERT_TRUE(setThirtyTwoBits(viewer, true));
    ASSERT_TRUE(viewer.request(false));
    ASSERT_TRUE(readTiles(viewer, tiles));
    idsOf(tiles, Encoding::NewNamedTile);
    EXPECT_EQ(idsInOrder(tiles), idRange(kTiles + 1));
}
