// The update path of one session over a capture source that stops changing after its first picture:
// what is still due goes out from the frame the session holds.
#include "server/core/CaptureContext.h"
#include "server/core/RfbProtocol.h"
#include "server/core/ServerConfig.h"
#include "server/core/Session.h"
#include "server/core/TcpLink.h"
#include "tests/core/support/FakeCapture.h"
#include "tests/core/support/LoopbackPair.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

using namespace Vymora;

namespace {

struct WireRect {
    int x, y, w, h, encoding;
    bool operator<(const WireRect &o) const
    {
        return std::tie(x, y, w, h, encoding) < std::tie(o.x, o.y, o.w, o.h, o.encoding);
    }
};

// A client on a plain socket, reading with a time limit: a standard (big-endian) one, or one of the
// own client protocol (little-endian) up to its SetEncodings.
class Client {
public:
    explicit Client(uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    ~Client() { ::close(fd); }

    bool handshake(const std::vector<int32_t> &encodings)
    {
        std::vector<uint8_t> init;
        if (!read(12) || !send("RFB 003.008\n", 12) || !read(2) || !send("\x01", 1) || !read(4) ||
            !send("\x01", 1) || !read(24, &init))
            return false;
        width = little ? init[1] << 8 | init[0] : init[0] << 8 | init[1];
        height = little ? init[3] << 8 | init[2] : init[2] << 8 | init[3];
        const uint32_t nameLength = little ? uint32_t(init[23]) << 24 | init[22] << 16 | init[21] << 8 | init[20]
                                           : uint32_t(init[20]) << 24 | init[21] << 16 | init[22] << 8 | init[23];
        if (!read(nameLength))
            return false;
        if (!pixelFormat.empty() && !setPixelFormat(pixelFormat))
            return false;
        std::vector<uint8_t> message = {2, 0, 0, uint8_t(encodings.size())};
        if (little)
            std::swap(message[2], message[3]);
        for (int32_t e : encodings)
            for (int i = 0; i < 4; ++i)
                message.push_back(uint8_t(uint32_t(e) >> (little ? 8 * i : 24 - 8 * i)));
        return send(message.data(), message.size());
    }

    // SetPixelFormat; pixels read afterwards have its size.
    bool setPixelFormat(const std::vector<uint8_t> &format)
    {
        std::vector<uint8_t> message = {0, 0, 0, 0};
        message.insert(message.end(), format.begin(), format.end());
        bytesPerPixel = format[0] / 8;
        return send(message.data(), message.size());
    }

    // Reads until the bytes read end with tail; false when they do not within 10 s or 1 MB.
    bool readUntil(const std::vector<uint8_t> &tail)
    {
        std::vector<uint8_t> seen, next;
        while (seen.size() < (1u << 20) && read(1, &next)) {
            seen.push_back(next[0]);
            if (seen.size() >= tail.size() && std::equal(tail.begin(), tail.end(), seen.end() - tail.size()))
                return true;
        }
        return false;
    }

    bool request(bool incremental) { return request(incremental, width, height); }
    bool request(bool incremental, int w, int h) { return request(incremental, 0, 0, w, h); }
    bool request(bool incremental, int x, int y, int w, int h)
    {
        std::vector<uint8_t> m = {3, uint8_t(incremental)};
        for (int v : {x, y, w, h}) {
            m.push_back(uint8_t(little ? v : v >> 8));
            m.push_back(uint8_t(little ? v >> 8 : v));
        }
        return send(m.data(), m.size());
    }

    // Reads one FramebufferUpdate (Raw, CoRRE, pseudo-rects and, in the own client protocol, the
    // length-prefixed payloads of tile sets); false when none comes in time.
    bool readUpdate(std::vector<WireRect> &rects, std::vector<uint32_t> *marks = nullptr)
    {
        rects.clear();
        std::vector<uint8_t> head;
        if (!read(4, &head) || head[0] != 0)
            return false;
        const int count = int(u16(&head[2]));
        for (int i = 0; i < count; ++i) {
            std::vector<uint8_t> h;
            if (!read(12, &h))
                return false;
            WireRect r{int(u16(&h[0])), int(u16(&h[2])), int(u16(&h[4])), int(u16(&h[6])), int32_t(u32(&h[8]))};
            rects.push_back(r);
            if (!skipBody(r, marks))
                return false;
        }
        return true;
    }

    bool quietFor(int ms)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 0;
    }

    static bool markOnly(const std::vector<WireRect> &rects)
    {
        return rects.size() == 1 && rects[0].encoding == -350;
    }

    // Reads updates until one carries more than the update mark.
    bool readPictureUpdate(std::vector<WireRect> &rects, std::vector<uint32_t> &marks)
    {
        do {
            if (!readUpdate(rects, &marks))
                return false;
        } while (markOnly(rects));
        return true;
    }

    // True when, for ms milliseconds, nothing but idle updates (the update mark alone) arrives; counts them.
    bool onlyIdleMarksFor(int ms, std::vector<uint32_t> &marks, int &idle)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) == 0)
                return true;
            std::vector<WireRect> rects;
            if (!readUpdate(rects, &marks) || !markOnly(rects))
                return false;
            ++idle;
        }
    }

    // The eight tile checks of the last update mark read: x, y, width, height, crc.
    std::vector<std::array<uint32_t, 5>> lastChecks;

    bool ok = false;
    bool little = false;
    // Sent as SetPixelFormat before SetEncodings when not empty.
    std::vector<uint8_t> pixelFormat;
    int width = 0;
    int height = 0;
    size_t bytesPerPixel = 4;
    // Pixels and mask of the last RichCursor shape read.
    std::vector<uint8_t> cursorBody;

private:
    bool skipBody(const WireRect &r, std::vector<uint32_t> *marks)
    {
        std::vector<uint8_t> body;
        switch (r.encoding) {
        case 0: return read(size_t(r.w) * size_t(r.h) * bytesPerPixel);
        case -239: return read(size_t(r.w) * size_t(r.h) * bytesPerPixel + size_t((r.w + 7) / 8) * r.h, &cursorBody);
        case 4: {
            if (!read(4, &body))
                return false;
            return read(4 + size_t(u32(body.data())) * 8);
        }
        case -222: return read(12);
        case -223: return true;
        case -350:
            if (!read(102, &body))
                return false;
            if (marks)
                marks->push_back(u32(&body[2]));
            lastChecks.clear();
            for (size_t at = 6; at < body.size(); at += 12)
                lastChecks.push_back({u16(&body[at]), u16(&body[at + 2]), u16(&body[at + 4]), u16(&body[at + 6]),
                                      u32(&body[at + 8])});
            return true;
        default:
            // Only the own client protocol tells a tile set's payload length.
            return little && read(4, &body) && read(u32(body.data()));
        }
    }

    uint32_t u16(const uint8_t *p) const { return little ? uint32_t(p[1]) << 8 | p[0] : uint32_t(p[0]) << 8 | p[1]; }
    uint32_t u32(const uint8_t *p) const
    {
        return little ? u16(p + 2) << 16 | u16(p) : u16(p) << 16 | u16(p + 2);
    }

    bool send(const void *data, size_t n) { return ::send(fd, data, n, MSG_NOSIGNAL) == ssize_t(n); }

    bool read(size_t n, std::vector<uint8_t> *out = nullptr)
    {
        std::vector<uint8_t> data(n);
        size_t got = 0;
        while (got < n) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1)
                return false;
            const ssize_t r = ::recv(fd, data.data() + got, n - got, 0);
            if (r <= 0)
                return false;
            got += size_t(r);
        }
        if (out)
            *out = std::move(data);
        return true;
    }

    int fd = -1;
};

// A session on its own thread over a still picture of the given size (the source publishes its
// first grab only), with a connected client past the handshake.
struct StillSession {
    StillSession(int32_t width, int32_t height, const std::vector<int32_t> &encodings, bool own = false,
                 const std::vector<uint8_t> &pixelFormat = {})
    {
        ensureCoreApplication();
        serverConfig().ownProtocol = own;
        hub.setSource(std::make_unique<FakeCapture>(width, height));
        if (!listener.listen(QHostAddress::LocalHost, 0))
            return;
        client = std::make_unique<Client>(listener.serverPort());
        client->little = own;
        client->pixelFormat = pixelFormat;
        if (!client->ok || !listener.waitForNewConnection(5000))
            return;
        auto *link = new TcpLink(listener.nextPendingConnection());
        protocol = new RfbProtocol(link, nullptr, &hub);
        session = std::make_unique<Session>(protocol);
        link->moveToThread(session.get());
        session->start();
        ready = client->handshake(encodings);
    }

    ~StillSession()
    {
        client.reset();
        if (session) {
            session->requestStop();
            session->wait();
        }
        session.reset();
        delete protocol;
        serverConfig().ownProtocol = false;
    }

    CaptureContext hub;
    QTcpServer listener;
    std::unique_ptr<Client> client;
    RfbProtocol *protocol = nullptr;
    std::unique_ptr<Session> session;
    bool ready = false;
};

int countEncoding(const std::vector<WireRect> &rects, int encoding)
{
    int n = 0;
    for (const WireRect &r : rects)
        n += r.encoding == encoding;
    return n;
}

} // namespace

TEST(UpdatePathTest, StillPictureIsSentAgainOnEveryNonIncrementalRequest)
{
    StillSession s(64, 48, {0, -350});
    ASSERT_TRUE(s.ready);
    Client *client = s.client.get();
    std::vector<WireRect> rects;
    std::vector<uint32_t> marks;
    int idle = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client->request(false));
        ASSERT_TRUE(client->readPictureUpdate(rects, marks)) << "request " << i;
        EXPECT_EQ(countEncoding(rects, 0), 1);
        EXPECT_EQ(rects.back().w * rects.back().h, 64 * 48);
        if (i == 0) {
            const std::vector<std::array<uint32_t, 5>> unused(8);
            EXPECT_EQ(client->lastChecks, unused) << "the first update has no budget";
        }
        ASSERT_TRUE(client->request(true));
        if (i == 0) {
            // The first idle mark is due at once and checks the one tile (Raw vouches for nothing).
            ASSERT_TRUE(client->readUpdate(rects, &marks));
            ASSERT_TRUE(Client::markOnly(rects));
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
    StillSession s(2048, 1536, {4});
    ASSERT_TRUE(s.ready);
    Client *client = s.client.get();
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
            EXPECT_EQ(all.count(WireRect{x, y, 128, 128, 4}), 1u) << x << "," << y;
    ASSERT_TRUE(client->request(true));
    EXPECT_TRUE(client->quietFor(300));
}

TEST(UpdatePathTest, ResizeNoticeOnAStillPictureThenAFullRefresh)
{
    for (int32_t encoding : {-222, -223}) {
        SCOPED_TRACE(encoding);
        StillSession s(64, 48, {0, encoding});
        ASSERT_TRUE(s.ready);
        Client *client = s.client.get();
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

TEST(UpdatePathTest, ClientThatCannotBeToldANewSizeNeverSeesPastTheOldOne)
{
    StillSession s(64, 48, {0});
    ASSERT_TRUE(s.ready);
    Client *client = s.client.get();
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
    StillSession s(64, 48, {0, -350});
    ASSERT_TRUE(s.ready);
    Client *client = s.client.get();
    std::vector<WireRect> rects;
    std::vector<uint32_t> marks;
    ASSERT_TRUE(client->request(false));
    ASSERT_TRUE(client->readUpdate(rects, &marks));
    ASSERT_TRUE(client->request(false, 100, 0, 10, 10));
    ASSERT_TRUE(client->readUpdate(rects, &marks));
    EXPECT_EQ(countEncoding(rects, 0), 0) << "a rect outside the frame is dropped, not sent";
    EXPECT_EQ(marks, (std::vector<uint32_t>{1, 2}));
    ASSERT_TRUE(client->request(true));
    ASSERT_TRUE(client->readUpdate(rects, &marks)) << "the full refresh after the clip";
    ASSERT_EQ(countEncoding(rects, 0), 1);
    EXPECT_EQ(rects.back().w * rects.back().h, 64 * 48);
}

TEST(UpdatePathTest, BacklightAndWarmthGoOnlyToOwnProtocolClients)
{
    for (bool own : {false, true}) {
        SCOPED_TRACE(own);
        StillSession s(64, 48, {0}, own);
        ASSERT_TRUE(s.ready);
        Client *client = s.client.get();
        ASSERT_TRUE(client->request(false));
        RfbProtocol *p = s.protocol;
        if (own) {
            p->postTask([p] {
                p->sendBacklight(40);
                p->sendWarmth(70);
            });
            EXPECT_TRUE(client->readUntil({252, 40, 253, 70}));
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
    const Case cases[] = {{0, {}}, {25, redOnly}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoding);
        StillSession s(64, 48, {c.encoding, -350}, true, c.pixelFormat);
        ASSERT_TRUE(s.ready);
        Client *client = s.client.get();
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
    StillSession s(64, 48, {0, -239});
    ASSERT_TRUE(s.ready);
    Client *client = s.client.get();
    std::vector<WireRect> rects;
    ASSERT_TRUE(client->request(false));
    ASSERT_TRUE(client->readUpdate(rects));

    // Two white columns, two black ones, all shown but the last column.
    Image shape;
    shape.allocate(4, 3, nativePixelFormat());
    for (size_t i = 0; i < 12; ++i)
        std::memcpy(shape.pixels.data() + i * 4, i % 4 < 2 ? "\xff\xff\xff\xff" : "\x00\x00\x00\xff", 4);
    const std::vector<uint8_t> mask(3, 0xE0);
    RfbProtocol *p = s.protocol;
    std::atomic<bool> built{false};
    p->postTask([p, shape, mask] { p->sendCursor(shape, mask, 1, 1, 7, false); });
    p->postTask([&built] { built = true; });
    for (int waited = 0; !built && waited < 10000; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(built);

    ASSERT_TRUE(client->setPixelFormat({16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0}));
    ASSERT_TRUE(client->request(true));
    ASSERT_TRUE(client->readUpdate(rects));
    ASSERT_EQ(countEncoding(rects, -239), 1);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 12; ++i)
        expected.insert(expected.end(), 2, i % 4 < 2 ? 0xFF : 0x00);
    expected.insert(expected.end(), mask.begin(), mask.end());
    EXPECT_EQ(client->cursorBody, expected);
    ASSERT_TRUE(client->request(true));
    EXPECT_TRUE(client->quietFor(300)) << "bytes left over from the update";
}
