// The update path of one session over a capture source that stops changing after its first picture:
// what is still due goes out from the frame the session holds.
#include "server/base/RfbNumbers.h"
#include "server/base/ServerConfig.h"
#include "server/core/capture/CaptureContext.h"
#include "server/core/session/RfbProtocol.h"
#include "server/core/session/Session.h"
#include "tests/core/support/FakeCapture.h"
#include "tests/core/support/LiveSession.h"
#include "tests/core/support/RfbClient.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace Vymora;
using Vymora::Test::LiveSession;
using Vymora::Test::RfbClient;
using Vymora::Test::WireRect;

namespace {

// A session on its own thread over a still picture of the given size (the source publishes its
// first grab only), with a connected client past the handshake.
struct StillSession : LiveSession {
    StillSession(int32_t width, int32_t height, const std::vector<int32_t> &encodings, bool own = false,
                 const std::vector<uint8_t> &pixelFormat = {})
    {
        serverConfig().ownProtocol = own;
        hub.setSource(std::make_unique<FakeCapture>(width, height));
        ready = start(&hub, encodings, own, pixelFormat);
    }

    ~StillSession()
    {
        stop();
        serverConfig().ownProtocol = false;
    }

    // The first whole-frame update: once it is in, the session knows the client's encodings.
    bool readFirstUpdate(std::vector<WireRect> &rects) { return client->request(false) && client->readUpdate(rects); }

    CaptureContext hub;
    bool ready = false;
};

int countEncoding(const std::vector<WireRect> &rects, int encoding)
{
    int n = 0;
    for (const WireRect &r : rects)
        n += r.encoding == encoding;
    return n;
}

// A 4 x 3 cursor shape: two white columns, two black ones.
Image stripedShape()
{
    Image shape;
    shape.allocate(4, 3, nativePixelFormat());
    for (size_t i = 0; i < 12; ++i)
        std::memcpy(shape.pixels.data() + i * 4, i % 4 < 2 ? "\xff\xff\xff\xff" : "\x00\x00\x00\xff", 4);
    return shape;
}

// Runs task on the session's thread and waits for it; false when it has not run within the ceiling.
bool runOnSession(RfbProtocol *p, const std::function<void()> &task)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    p->postTask([done, task] {
        task();
        *done = true;
    });
    return waitUntil([&] { return done->load(); });
}

} // namespace

TEST(UpdatePathTest, StillPictureIsSentAgainOnEveryNonIncrementalRequest)
{
    StillSession s(64, 48, {Encoding::Raw, Encoding::UpdateMark});
    ASSERT_TRUE(s.ready);
    RfbClient *client = s.client.get();
    std::vector<WireRect> rects;
    std::vector<uint32_t> marks;
    int idle = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client->request(false));
        ASSERT_TRUE(client->readPictureUpdate(rects, marks)) << "request " << i;
        EXPECT_EQ(countEncoding(rects, Encoding::Raw), 1);
        EXPECT_EQ(rects.back().w * rects.back().h, 64 * 48);
        if (i == 0) {
            const std::vector<std::array<uint32_t, 5>> unused(8);
            EXPECT_EQ(client->lastChecks, unused) << "the first update has no budget";
        }
        ASSERT_TRUE(client->request(true));
        if (i == 0) {
            // The first idle mark is due at once and checks the one tile (Raw vouches for nothing).
            ASSERT_TRUE(client->readUpdate(rects, &marks));
            ASSERT_TRUE(RfbClient::markOnly(rects));
            ++idle;
            EXPECT_EQ(client->lastChecks[0], (std::array<uint32_t, 5>{0, 0, 64, 48, 0}));
            EXPECT_EQ(client->lastChecks[1], (std::array<uint32_t, 5>{0, 0, 0, 0, 0}));
        }
        EXPECT_TRUE(client->onlyIdleMarksFor(300, marks, idle)) << "nothing changed: no pixels, at most idle marks";
    }
    ASSERT_EQ(marks.size(), size_t(3 + idle));
    for (size_t i = 0; i < marks.size(); ++i)
        EXPECT_EQ(marks[i], i + 1) << "one mark per update, idle ones included";
}

TEST(UpdatePathTest, RectsPastTheCutFollowWithoutANewPicture)
{
    StillSession s(2048, 1536, {Encoding::CoRRE});
    ASSERT_TRUE(s.ready);
    RfbClient *client = s.client.get();
    std::vector<WireRect> first, second;
    ASSERT_TRUE(client->request(false));
    ASSERT_TRUE(client->readUpdate(first));
    EXPECT_EQ(first.size(), 150u);
    ASSERT_TRUE(client->request(true));
    ASSERT_TRUE(client->readUpdate(second)) << "the deferred rects never came";
    // The rest may come merged and split again, with a few pieces around it sent twice.
    EXPECT_LT(second.size(), 150u);
    std::set<WireRect> all(first.begin(), first.end());
    all.insert(second.begin(), second.end());
    for (int y = 0; y < 1536; y += 128)
        for (int x = 0; x < 2048; x += 128)
            EXPECT_EQ(all.count(WireRect{x, y, 128, 128, Encoding::CoRRE, 0, {}}), 1u) << x << "," << y;
    ASSERT_TRUE(client->request(true));
    EXPECT_TRUE(client->quietFor(300));
}

TEST(UpdatePathTest, ResizeNoticeOnAStillPictureThenAFullRefresh)
{
    for (int32_t encoding : {Encoding::ScreenLayout, Encoding::DesktopSize}) {
        SCOPED_TRACE(encoding);
        StillSession s(64, 48, {Encoding::Raw, encoding});
        ASSERT_TRUE(s.ready);
        RfbClient *client = s.client.get();
        std::vector<WireRect> rects;
        ASSERT_TRUE(client->request(false));
        ASSERT_TRUE(client->readUpdate(rects));
        RfbProtocol *p = s.protocol;
        p->postTask([p] { p->sendResolution(100, 80); });
        ASSERT_TRUE(client->readUpdate(rects)) << "the notice waited for a new picture";
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_EQ(rects[0].encoding, encoding);
        EXPECT_EQ(rects[0].w, 100);
        EXPECT_EQ(rects[0].h, 80);
        ASSERT_TRUE(client->request(true));
        ASSERT_TRUE(client->readUpdate(rects)) << "the full refresh after the notice";
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_EQ(rects[0].w * rects[0].h, 64 * 48);
    }
}

// The server's notice of a smaller size can come before the first frame of that size: until the frame
// comes, what goes out of the frame held stays inside the size the client was told.
TEST(UpdatePathTest, NothingGoesPastASizeToldAheadOfItsFrame)
{
    StillSession s(64, 48, {Encoding::Raw, Encoding::DesktopSize});
    ASSERT_TRUE(s.ready);
    RfbClient *client = s.client.get();
    std::vector<WireRect> rects;
    ASSERT_TRUE(s.readFirstUpdate(rects));
    RfbProtocol *p = s.protocol;
    p->postTask([p] { p->sendResolution(32, 24); });
    ASSERT_TRUE(client->readUpdate(rects));
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].encoding, Encoding::DesktopSize);
    ASSERT_TRUE(client->request(true));
    ASSERT_TRUE(client->readUpdate(rects)) << "the full refresh after the notice";
    int area = 0;
    for (const WireRect &r : rects) {
        EXPECT_LE(r.x + r.w, 32);
        EXPECT_LE(r.y + r.h, 24);
        area += r.w * r.h;
    }
    EXPECT_EQ(area, 32 * 24);
}

// Nothing here calls sendResolution, as the server's poll of the display would: on a large desktop
// that poll waits behind the grabs for seconds, so the session tells the size from the frame itself.
TEST(UpdatePathTest, TheFirstFrameOfANewSizeBringsItsOwnNotice)
{
    StillSession s(64, 48, {Encoding::Raw, Encoding::DesktopSize});
    ASSERT_TRUE(s.ready);
    RfbClient *client = s.client.get();
    std::vector<WireRect> rects;
    ASSERT_TRUE(client->request(false));
    ASSERT_TRUE(client->readUpdate(rects));
    s.hub.setSource(std::make_unique<FakeCapture>(128, 96));
    ASSERT_TRUE(client->request(true));
    ASSERT_TRUE(client->readUpdate(rects));
    ASSERT_FALSE(rects.empty());
    EXPECT_EQ(rects[0].encoding, Encoding::DesktopSize) << "the notice comes first";
    EXPECT_EQ(rects[0].w, 128);
    EXPECT_EQ(rects[0].h, 96);
    ASSERT_TRUE(client->request(false, 128, 96));
    ASSERT_TRUE(client->readUpdate(rects));
    int area = 0;
    for (const WireRect &r : rects)
        area += r.encoding == Encoding::Raw ? r.w * r.h : 0;
    EXPECT_EQ(area, 128 * 96);
}

TEST(UpdatePathTest, ClientThatCannotBeToldANewSizeNeverSeesPastTheOldOne)
{
    StillSession s(64, 48, {Encoding::Raw});
    ASSERT_TRUE(s.ready);
    RfbClient *client = s.client.get();
    std::vector<WireRect> rects;
    ASSERT_TRUE(client->request(false));
    ASSERT_TRUE(client->readUpdate(rects));
    // The picture grows, and the client asks for more than it was told: it still gets only that.
    s.hub.setSource(std::make_unique<FakeCapture>(128, 96));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(client->request(false, 128, 96));
        ASSERT_TRUE(client->readUpdate(rects));
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_EQ(rects[0].x + rects[0].w, 64);
        EXPECT_EQ(rects[0].y + rects[0].h, 48);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST(UpdatePathTest, RequestBeyondTheFrameGivesAnEmptyUpdateThenAFullRefresh)
{
    StillSession s(64, 48, {Encoding::Raw, Encoding::UpdateMark});
    ASSERT_TRUE(s.ready);
    RfbClient *client = s.client.get();
    std::vector<WireRect> rects;
    std::vector<uint32_t> marks;
    ASSERT_TRUE(client->request(false));
    ASSERT_TRUE(client->readUpdate(rects, &marks));
    ASSERT_TRUE(client->request(false, 100, 0, 10, 10));
    ASSERT_TRUE(client->readUpdate(rects, &marks));
    EXPECT_EQ(countEncoding(rects, Encoding::Raw), 0) << "a rect outside the frame is dropped, not sent";
    EXPECT_EQ(marks, (std::vector<uint32_t>{1, 2}));
    ASSERT_TRUE(client->request(true));
    ASSERT_TRUE(client->readUpdate(rects, &marks)) << "the full refresh after the clip";
    ASSERT_EQ(countEncoding(rects, Encoding::Raw), 1);
    EXPECT_EQ(rects.back().w * rects.back().h, 64 * 48);
}

TEST(UpdatePathTest, BacklightAndWarmthGoOnlyToOwnProtocolClients)
{
    for (bool own : {false, true}) {
        SCOPED_TRACE(own);
        StillSession s(64, 48, {Encoding::Raw}, own);
        ASSERT_TRUE(s.ready);
        RfbClient *client = s.client.get();
        ASSERT_TRUE(client->request(false));
        RfbProtocol *p = s.protocol;
        if (own) {
            p->postTask([p] {
                p->sendBacklight(40);
                p->sendWarmth(70);
            });
            EXPECT_TRUE(client->readUntil({ServerMessage::Backlight, 40, ServerMessage::Warmth, 70}));
            continue;
        }
        std::vector<WireRect> rects;
        ASSERT_TRUE(client->readUpdate(rects));
        p->postTask([p] {
            p->sendBacklight(40);
            p->sendWarmth(70);
        });
        EXPECT_TRUE(client->quietFor(300)) << "a standard client gets no level messages";
    }
}

TEST(UpdatePathTest, OwnProtocolTileSetPayloadsCarryTheirLength)
{
    // 8 bits per pixel with only a red channel, as the gray tiles want it.
    const std::vector<uint8_t> redOnly = {8, 8, 0, 1, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        int32_t encoding;
        std::vector<uint8_t> pixelFormat;
    };
    const Case cases[] = {{Encoding::Raw, {}}, {Encoding::GraySolid, redOnly}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoding);
        StillSession s(64, 48, {c.encoding, Encoding::UpdateMark}, true, c.pixelFormat);
        ASSERT_TRUE(s.ready);
        RfbClient *client = s.client.get();
        std::vector<WireRect> rects;
        std::vector<uint32_t> marks;
        ASSERT_TRUE(client->request(false));
        ASSERT_TRUE(client->readUpdate(rects, &marks));
        EXPECT_EQ(marks, std::vector<uint32_t>{1});
        EXPECT_GE(rects.size(), 2u);
        int idle = 0;
        EXPECT_TRUE(client->onlyIdleMarksFor(300, marks, idle))
            << "the update was read to its last byte and only idle marks follow";
    }
}

// A cursor shape made for the client's old pixel format is waiting for the next update when the
// client switches to 16 bits: it goes out in the new format, or the client would misread the stream.
TEST(UpdatePathTest, WaitingCursorShapeFollowsANewPixelFormat)
{
    StillSession s(64, 48, {Encoding::Raw, Encoding::RichCursor});
    ASSERT_TRUE(s.ready);
    RfbClient *client = s.client.get();
    std::vector<WireRect> rects;
    ASSERT_TRUE(s.readFirstUpdate(rects));

    const Image shape = stripedShape();
    const std::vector<uint8_t> mask(3, 0xE0); // all shown but the last column
    RfbProtocol *p = s.protocol;
    ASSERT_TRUE(runOnSession(p, [p, shape, mask] { p->sendCursor(shape, mask, 1, 1, 7, false); }));

    ASSERT_TRUE(client->setPixelFormat({16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0}));
    ASSERT_TRUE(client->request(true));
    ASSERT_TRUE(client->readUpdate(rects));
    ASSERT_EQ(countEncoding(rects, Encoding::RichCursor), 1);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 12; ++i)
        expected.insert(expected.end(), 2, i % 4 < 2 ? 0xFF : 0x00);
    expected.insert(expected.end(), mask.begin(), mask.end());
    EXPECT_EQ(client->cursorBody, expected);
    ASSERT_TRUE(client->request(true));
    EXPECT_TRUE(client->quietFor(300)) << "bytes left over from the update";
}

// A cursor shape and a pointer position due with a picture go before its pixel rectangles: a viewer that
// decodes rectangles on worker threads may take the cursor through the same decoders while earlier
// rectangles are still in flight.
TEST(UpdatePathTest, CursorAndPointerGoBeforeThePixelRectangles)
{
    StillSession s(64, 48, {Encoding::Raw, Encoding::RichCursor, Encoding::PointerPos});
    ASSERT_TRUE(s.ready);
    RfbClient *client = s.client.get();
    std::vector<WireRect> rects;
    ASSERT_TRUE(s.readFirstUpdate(rects));
    const Image shape = stripedShape();
    const std::vector<uint8_t> mask(3, 0xE0);
    RfbProtocol *p = s.protocol;
    ASSERT_TRUE(runOnSession(p, [p, shape, mask] {
        p->sendCursor(shape, mask, 1, 1, 7, false);
        p->sendPointerPos(20, 30);
    }));

    ASSERT_TRUE(client->request(false));
    ASSERT_TRUE(client->readUpdate(rects));
    std::vector<int32_t> order;
    for (const WireRect &r : rects)
        order.push_back(r.encoding);
    EXPECT_EQ(order, (std::vector<int32_t>{Encoding::RichCursor, Encoding::PointerPos, Encoding::Raw}));
}
