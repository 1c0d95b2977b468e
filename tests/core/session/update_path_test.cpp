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

#include <algorithm>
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
        auto capture = std::make_unique<FakeCapture>(width, height);
        source = capture.get();
        hub.setSource(std::move(capture));
        ready = start(&hub, encodings, own, pixelFormat);
    }

    ~StillSession()
    {
        stop();
        serverConfig().ownProtocol = false;
    }

    // The first whole-frame update: once it is in, the session knows the client's encodings.
    bool readFirstUpdate(std::vector<WireRect> &rects) { return client->request(false) && client->readUpdate(rects); }

    // The picture changes at a new size: the client reads the notice the frame brings, then the whole
    // frame of that size.
    ::testing::AssertionResult resizeAndReadWhole(int32_t width, int32_t height)
    {
        source->resize(width, height);
        source->change();
        std::vector<WireRect> rects;
        if (!client->readUpdate(rects))
            return ::testing::AssertionFailure() << "no notice of " << width << "x" << height;
        if (rects.size() != 1u || rects[0].encoding != Encoding::DesktopSize)
            return ::testing::AssertionFailure() << "the notice of " << width << "x" << height << " not alone";
        if (!client->readUpdate(rects))
            return ::testing::AssertionFailure() << "no whole frame after the notice of " << width << "x" << height;
        return ::testing::AssertionSuccess();
    }

    CaptureContext hub;
    // The hub's source; it changes only when told to (FakeCapture::change).
    FakeCapture *source = nullptr;
    bool ready = false;
};

// The session runs on pushed updates for the life of this.
struct PushedUpdates {
    PushedUpdates() { serverConfig().invertUpdateMode = true; }
    ~PushedUpdates() { serverConfig().invertUpdateMode = false; }
};

// A still session past the first whole-frame update its client asked for.
struct AnsweredSession : StillSession {
    AnsweredSession(int32_t width, int32_t height, const std::vector<int32_t> &encodings)
        : StillSession(width, height, encodings)
    {
        std::vector<WireRect> first;
        ready = ready && readFirstUpdate(first);
    }
};

bool covers(const std::vector<WireRect> &rects, int x, int y)
{
    for (const WireRect &r : rects)
        if (r.encoding == Encoding::Raw && x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h)
            return true;
    return false;
}

// The value of byte k of every pixel of the Raw rects within box, or -1 when they differ or none is
// there; what lies past the box is not looked at.
int rawByteIn(const std::vector<WireRect> &rects, const Rect &box, int k)
{
    int value = -1;
    for (const WireRect &r : rects) {
        if (r.encoding != Encoding::Raw)
            continue;
        for (int y = std::max(r.y, box.top); y < std::min(r.y + r.h, box.bottom); ++y)
            for (int x = std::max(r.x, box.left); x < std::min(r.x + r.w, box.right); ++x) {
                const int b = r.body[size_t((y - r.y) * r.w + (x - r.x)) * 4 + size_t(k)];
                if (value != -1 && b != value)
                    return -1;
                value = b;
            }
    }
    return value;
}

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

// A whole frame that the client's framebuffer reaches past (a size told ahead of its frame, a picture
// turned under a client that cannot be told a new size) goes out once: the pieces past the picture
// hold nothing to send and owe nothing, where each update of it used to owe the next.
TEST(UpdatePathTest, AWholeFrameReachingPastThePictureGoesOutOnce)
{
    for (bool resizeCapable : {true, false}) {
        SCOPED_TRACE(resizeCapable);
        // CoRRE cuts the whole into 128-pixel squares, some of them wholly past the picture.
        std::vector<int32_t> encodings{Encoding::CoRRE};
        if (resizeCapable)
            encodings.push_back(Encoding::DesktopSize);
        StillSession s(320, 160, encodings);
        ASSERT_TRUE(s.ready);
        RfbClient *client = s.client.get();
        RfbProtocol *p = s.protocol;
        std::vector<WireRect> rects;
        ASSERT_TRUE(s.readFirstUpdate(rects));
        if (resizeCapable) {
            p->postTask([p] { p->sendResolution(640, 160); });
            ASSERT_TRUE(client->readUpdate(rects));
            ASSERT_EQ(rects.size(), 1u);
            ASSERT_EQ(rects[0].encoding, Encoding::DesktopSize);
        } else {
            s.hub.setSource(std::make_unique<FakeCapture>(160, 320));
        }
        ASSERT_TRUE(client->request(true));
        ASSERT_TRUE(client->readUpdate(rects)) << "the whole frame";
        ASSERT_FALSE(rects.empty());
        ASSERT_TRUE(client->request(true));
        EXPECT_TRUE(client->quietFor(300)) << "the whole frame went out again on a still picture";
    }
}

// A capture that has not delivered yet (just started again, or refused for a while) leaves the session
// without a frame: an update due then is held back, the session sleeps until something comes, and the
// whole frame a resize notice owes the client goes out with the first frame.
TEST(UpdatePathTest, AWholeFrameOwedBeforeTheFirstFrameGoesOutWithIt)
{
    struct HeldBackSession : LiveSession {
        HeldBackSession()
        {
            auto capture = std::make_unique<FakeCapture>(64, 48);
            source = capture.get();
            source->refuseGrabs = true;
            hub.setSource(std::move(capture));
            ready = start(&hub, {Encoding::Raw, Encoding::DesktopSize});
        }
        ~HeldBackSession() { stop(); }

        CaptureContext hub;
        FakeCapture *source = nullptr;
        bool ready = false;
    } s;
    ASSERT_TRUE(s.ready);
    RfbClient *client = s.client.get();
    RfbProtocol *p = s.protocol;
    std::vector<WireRect> rects;
    ASSERT_TRUE(client->request(false));
    s.source->resize(100, 80);
    p->postTask([p] { p->sendResolution(100, 80); });
    ASSERT_TRUE(client->readUpdate(rects));
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].encoding, Encoding::DesktopSize);
    ASSERT_TRUE(client->request(true, 100, 80));
    // Two tasks in turn: the second runs after a whole pass that read the request and held its update.
    ASSERT_TRUE(runOnSession(p, [] {}));
    ASSERT_TRUE(runOnSession(p, [] {}));
    // The held update is work the session cannot do yet: it sleeps until something comes, and one
    // task wakes it once.
    ASSERT_TRUE(waitUntil([&] { return p->idleSleeps().asleep; })) << "a held update kept the session awake";
    const uint64_t ended = p->idleSleeps().ended;
    ASSERT_TRUE(runOnSession(p, [] {}));
    ASSERT_TRUE(waitUntil([&] { return p->idleSleeps().asleep; })) << "a held update kept the session awake";
    EXPECT_LE(p->idleSleeps().ended - ended, 2u) << "the session woke again and again while held";
    s.source->refuseGrabs = false;
    ASSERT_TRUE(client->readUpdate(rects)) << "the whole frame never came";
    int area = 0;
    for (const WireRect &r : rects)
        area += r.encoding == Encoding::Raw ? r.w * r.h : 0;
    EXPECT_EQ(area, 100 * 80);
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

// A client that asks for a part of the frame is owed what changed elsewhere: when it asks for the whole
// frame, those changes come at once, without the screen changing again.
TEST(UpdatePathTest, ChangesOutsideARequestedPartAreKeptForALaterRequest)
{
    AnsweredSession s(64, 48, {Encoding::Raw});
    ASSERT_TRUE(s.ready);
    RfbClient *client = s.client.get();
    std::vector<WireRect> rects;
    // Rows 15 and below: the first change (row 10) is outside, the second (row 20) inside.
    ASSERT_TRUE(client->request(true, 0, 15, 64, 33));
    s.source->change();
    s.source->change();
    ASSERT_TRUE(client->readUpdate(rects));
    while (!covers(rects, 0, 20)) {
        ASSERT_TRUE(client->request(true, 0, 15, 64, 33));
        ASSERT_TRUE(client->readUpdate(rects));
    }
    EXPECT_FALSE(covers(rects, 0, 10)) << "nothing outside the part asked for";
    ASSERT_TRUE(client->request(true));
    ASSERT_TRUE(client->readUpdate(rects)) << "the change outside the part never came";
    EXPECT_TRUE(covers(rects, 0, 10));
    ASSERT_TRUE(client->request(true));
    EXPECT_TRUE(client->quietFor(300)) << "and it came once";
}

// A full request stays owed until it is answered, whatever incremental requests follow it before the
// session comes to it; on a still picture nothing else would answer them.
TEST(UpdatePathTest, AFullRequestFollowedAtOnceByIncrementalOnesIsAnsweredWhole)
{
    AnsweredSession s(64, 48, {Encoding::Raw});
    ASSERT_TRUE(s.ready);
    RfbClient *client = s.client.get();
    std::vector<WireRect> rects;
    for (int round = 0; round < 3; ++round) {
        client->hold();
        client->request(false, 0, 0, 32, 48);
        client->request(true, 32, 0, 32, 48);
        client->request(true);
        ASSERT_TRUE(client->release());
        ASSERT_TRUE(client->readUpdate(rects)) << "round " << round << ": the full request went unanswered";
        int area = 0;
        for (const WireRect &r : rects)
            area += r.w * r.h;
        EXPECT_EQ(area, 64 * 48) << "round " << round << ": the areas join, and the full request wins";
        ASSERT_TRUE(client->request(true));
        EXPECT_TRUE(client->quietFor(200)) << "round " << round << ": the requests were answered once";
    }
}

// A client that cannot be told a new size keeps its framebuffer. After the picture turns, it gets the
// new picture where that fits and black over the rest, both after the change and for a full request,
// and nothing past its framebuffer.
TEST(UpdatePathTest, ClientThatCannotBeToldANewSizeGetsBlackWhereThePictureEnds)
{
    AnsweredSession s(64, 48, {Encoding::Raw});
    ASSERT_TRUE(s.ready);
    RfbClient *client = s.client.get();
    std::vector<WireRect> rects;
    auto turned = std::make_unique<FakeCapture>(48, 64);
    turned->paint = 0x5A;
    s.hub.setSource(std::move(turned));
    for (bool incremental : {true, false}) {
        SCOPED_TRACE(incremental);
        ASSERT_TRUE(client->request(incremental));
        ASSERT_TRUE(client->readUpdate(rects));
        for (const WireRect &r : rects) {
            EXPECT_LE(r.x + r.w, 64);
            EXPECT_LE(r.y + r.h, 48);
        }
        EXPECT_TRUE(covers(rects, 63, 0) && covers(rects, 48, 47)) << "the strip past the picture";
        EXPECT_EQ(rawByteIn(rects, Rect{0, 48, 48, 64}, 1), 0) << "black where the picture ends";
        EXPECT_EQ(rawByteIn(rects, Rect{1, 0, 48, 48}, 1), 0x5A) << "the picture where it fits";
    }
    ASSERT_TRUE(client->request(true));
    EXPECT_TRUE(client->quietFor(300));
}

// An update of tile checks alone answers a request like any other: the client's next request, for
// another part, stands alone and does not join the area already answered.
TEST(UpdatePathTest, ARequestAnsweredByTileChecksIsNotJoinedByTheNext)
{
    AnsweredSession s(64, 48, {Encoding::Raw, Encoding::UpdateMark});
    ASSERT_TRUE(s.ready);
    RfbClient *client = s.client.get();
    std::vector<WireRect> rects;
    ASSERT_TRUE(client->request(true, 0, 0, 64, 15));
    ASSERT_TRUE(client->readUpdate(rects));
    ASSERT_TRUE(RfbClient::markOnly(rects)) << "the still picture's idle mark";
    ASSERT_TRUE(client->request(true, 0, 15, 64, 33));
    // Row 10 changes, inside the part already answered and outside the one asked for now.
    s.source->change();
    while (!client->quietFor(300)) {
        ASSERT_TRUE(client->readUpdate(rects));
        EXPECT_FALSE(covers(rects, 0, 10)) << "a change outside the part asked for";
    }
}

// A client's request for the whole of its old size, sent before it read the notice of a new one, asks
// for the whole picture. On pushed updates it may be the client's last request: taken as the old size's
// area, the changes past that area would never reach it. Quick changes can leave a client that reads
// slowly more than one notice behind; and an area it asked for before, in the old size's terms, says
// nothing of whether it knows the new size.
TEST(UpdatePathTest, AWholeRequestOfAnOldSizeAsksForTheWholeNewSize)
{
    PushedUpdates pushed;
    struct Size {
        int32_t width, height;
    };
    struct Case {
        // The sizes after the first, 64 x 48; no later whole holds the old one.
        std::vector<Size> sizes;
        // An area that reaches past the new width, asked for just before the whole old size.
        bool areaFirst;
    };
    const std::vector<Case> cases = {{{{48, 64}}, false}, {{{48, 64}, {32, 96}}, false}, {{{48, 64}}, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sizes.size() << " notices, area first " << c.areaFirst);
        StillSession s(64, 48, {Encoding::Raw, Encoding::DesktopSize});
        ASSERT_TRUE(s.ready);
        RfbClient *client = s.client.get();
        RfbProtocol *p = s.protocol;
        std::vector<WireRect> rects;
        ASSERT_TRUE(s.readFirstUpdate(rects));
        for (const Size &size : c.sizes)
            ASSERT_TRUE(s.resizeAndReadWhole(size.width, size.height));
        // In one write.
        client->hold();
        if (c.areaFirst)
            client->request(true, 40, 30, 24, 18);
        client->request(true, 64, 48);
        ASSERT_TRUE(client->release());
        // Two tasks in turn: the second runs after a whole pass that read the requests.
        ASSERT_TRUE(runOnSession(p, [] {}));
        ASSERT_TRUE(runOnSession(p, [] {}));
        // Each change lies ten rows below the one before, and one of them between row 48 and the
        // bottom of the newest size.
        bool past = false;
        while (!past) {
            s.source->change();
            ASSERT_TRUE(client->readUpdate(rects)) << "a change past the old size's area never came";
            for (int y = 48; y < c.sizes.back().height; ++y)
                past = past || covers(rects, 0, y);
        }
    }
}

// A client in a pixel format of its own is sent the frame converted into it, a copy as large as the
// frame: on a still screen it goes with the rest of the session's scratch, and the next change is
// converted into a new one all the same.
TEST(UpdatePathTest, AStillScreenLeavesNoConvertedFrameWithAClientInItsOwnFormat)
{
    // 16 bits a pixel, red 5, green 6, blue 5, little-endian.
    StillSession s(64, 48, {Encoding::Raw}, false, {16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0});
    ASSERT_TRUE(s.ready);
    RfbProtocol *p = s.protocol;
    std::vector<WireRect> rects;
    ASSERT_TRUE(s.readFirstUpdate(rects));
    const auto holds = [p] {
        bool held = true;
        runOnSession(p, [&] { held = p->holdsSpareScratch(); });
        return held;
    };
    ASSERT_TRUE(waitUntil([&] { return !holds(); })) << "the converted frame stayed with the idle session";

    // Every byte 0x80: grey 128, which is 0x8410 in the client's format.
    s.source->paint = 0x80;
    ASSERT_TRUE(s.client->request(true));
    s.source->change();
    ASSERT_TRUE(s.client->readUpdate(rects));
    ASSERT_EQ(countEncoding(rects, Encoding::Raw), 1);
    const WireRect &changed = rects.back();
    ASSERT_EQ(changed.body.size(), size_t(changed.w * changed.h * 2));
    for (size_t i = 0; i < changed.body.size(); i += 2)
        ASSERT_EQ(changed.body[i] | changed.body[i + 1] << 8, 0x8410) << "pixel " << i / 2;
}
