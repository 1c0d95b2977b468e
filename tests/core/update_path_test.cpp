// The update path of one session over a capture source that stops changing after its first picture:
// what is still due goes out from the frame the session holds.
#include "server/core/CaptureContext.h"
#include "server/core/RfbProtocol.h"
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

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

using namespace Vymora;

namespace {

// One rectangle header as it stood on the wire. Pixel rects, update marks and resize notices all
// share this form, so the tests tell them apart by encoding.
struct WireRect {
    int x, y, w, h, encoding;
    // The comparison goes through all five fields in order, so a std::set merges two rects only
    // when position, size and encoding agree. The test of the cut relies on this to drop rects
    // that were sent twice.
    bool operator<(const WireRect &o) const
    {
        return std::tie(x, y, w, h, encoding) < std::tie(o.x, o.y, o.w, o.h, o.encoding);
    }
};

// A standard (big-endian) client on a plain socket, reading with a time limit.
class Client {
public:
    // A failed connect leaves ok false and throws nothing, so the caller has to look at ok before
    // starting the handshake.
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

    // Plays the client's side of RFB 3.8 in lock step: version, security types, choice 1 (no
    // authentication), result, shared flag, ServerInit. Reading exactly 2 bytes of security types
    // expects a server that offers one. No pixel format is sent, so updates come in the server's
    // own, which skipBody takes to be 4 bytes per pixel.
    bool handshake(const std::vector<int32_t> &encodings)
    {
        std::vector<uint8_t> init;
        if (!read(12) || !send("RFB 003.008\n", 12) || !read(2) || !send("\x01", 1) || !read(4) ||
            !send("\x01", 1) || !read(24, &init))
            return false;
        // ServerInit holds width and height in its first four bytes, sixteen bytes of pixel
        // format, which are skipped, and the length of the name in the last four. The name has to
        // be read off too, or its bytes would be taken for the first update.
        width = init[0] << 8 | init[1];
        height = init[2] << 8 | init[3];
        const uint32_t nameLength = uint32_t(init[20]) << 24 | init[21] << 16 | init[22] << 8 | init[23];
        if (!read(nameLength))
            return false;
        // SetEncodings is type 2, a padding byte and a 16-bit count. The high byte of the count is
        // fixed at 0, so the list may hold at most 255 entries.
        std::vector<uint8_t> message = {2, 0, 0, uint8_t(encodings.size())};
        // The cast to uint32_t sends negative encodings in two's complement: -350 is 0xFFFFFEA2
        // and goes out as FF FF FE A2.
        for (int32_t e : encodings)
            for (int shift = 24; shift >= 0; shift -= 8)
                message.push_back(uint8_t(uint32_t(e) >> shift));
        return send(message.data(), message.size());
    }

    bool request(bool incremental) { return request(incremental, width, height); }
    bool request(bool incremental, int w, int h)
    {
        // Type 3, the incremental flag, x and y fixed at 0, then the size with the high byte
        // first: a width of 2048 becomes 8, 0.
        const uint8_t m[10] = {3, uint8_t(incremental), 0, 0, 0, 0, uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 8),
                               uint8_t(h)};
        return send(m, sizeof m);
    }

    // Reads one FramebufferUpdate (Raw, CoRRE and pseudo-rects); false when none comes in time.
    bool readUpdate(std::vector<WireRect> &rects, std::vector<uint32_t> *marks = nullptr)
    {
        rects.clear();
        std::vector<uint8_t> head;
        // The four bytes are type, padding and a 16-bit count of rects. Another message type fails
        // with its body still unread, so the stream is out of step afterwards.
        if (!read(4, &head) || head[0] != 0)
            return false;
        const int count = head[2] << 8 | head[3];
        for (int i = 0; i < count; ++i) {
            std::vector<uint8_t> h;
            if (!read(12, &h))
                return false;
            // The encoding is put together unsigned and then turned into int32_t, which brings
            // back the negative values.
            WireRect r{h[0] << 8 | h[1], h[2] << 8 | h[3], h[4] << 8 | h[5], h[6] << 8 | h[7],
                       int32_t(uint32_t(h[8]) << 24 | h[9] << 16 | h[10] << 8 | h[11])};
            rects.push_back(r);
            // A rect header carries no body length, so the body has to be consumed according to
            // its encoding before the next header can be found.
            if (!skipBody(r, marks))
                return false;
        }
        return true;
    }

    bool quietFor(int ms)
    {
        // poll returns 0 only when the time runs out. A closed connection counts as readable, so a
        // lost session is not mistaken for a quiet one.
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
        // An idle update skipped here still adds its mark to marks, while rects ends up holding
        // the picture's update alone.
        do {
            if (!readUpdate(rects, &marks))
                return false;
        } while (markOnly(rects));
        return true;
    }

    // True when, for ms milliseconds, nothing but idle updates (the update mark alone) arrives; counts them.
    bool onlyIdleMarksFor(int ms, std::vector<uint32_t> &marks, int &idle)
    {
        // The end is fixed once, so arriving idle updates cannot stretch the wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) == 0)
                return true;
            std::vector<WireRect> rects;
            // When the connection has closed, poll reports it readable and readUpdate fails, so
            // the result is false here as well.
            if (!readUpdate(rects, &marks) || !markOnly(rects))
                return false;
            ++idle;
        }
    }

    // The eight tile checks of the last update mark read: x, y, width, height, crc.
    std::vector<std::array<uint32_t, 5>> lastChecks;

    bool ok = false;
    // The size told in ServerInit. Resize notices do not change it, so request(bool) goes on
    // asking for the old area.
    int width = 0;
    int height = 0;

private:
    // Consumes exactly one rect body. Raw is width * height * 4 bytes, 12288 for 64 x 48. An
    // unknown encoding has to fail, because its length cannot be told and everything after it
    // would be misread.
    bool skipBody(const WireRect &r, std::vector<uint32_t> *marks)
    {
        std::vector<uint8_t> body;
        switch (r.encoding) {
        case 0: return read(size_t(r.w) * size_t(r.h) * 4);
        case 4: {
            if (!read(4, &body))
                return false;
            // CoRRE starts with the number of subrects. A 4-byte background follows, then 8 bytes
            // for each subrect: its colour and one byte each for x, y, width and height.
            const uint32_t n = uint32_t(body[0]) << 24 | body[1] << 16 | body[2] << 8 | body[3];
            return read(4 + size_t(n) * 8);
        }
        case -222: return read(12);
        case -223: return true;
        case -350:
            // The number of the mark sits in bytes 2 to 5, and the tile checks start at byte 6: 6
            // + 8 * 12 = 102.
            if (!read(102, &body))
                return false;
            if (marks)
                marks->push_back(uint32_t(body[2]) << 24 | body[3] << 16 | body[4] << 8 | body[5]);
            // Cleared for each mark, so lastChecks never mixes the tiles of two updates.
            lastChecks.clear();
            for (size_t at = 6; at < body.size(); at += 12) {
                const auto u16 = [&](size_t i) { return uint32_t(body[i]) << 8 | body[i + 1]; };
                lastChecks.push_back({u16(at), u16(at + 2), u16(at + 4), u16(at + 6), u16(at + 8) << 16 | u16(at + 10)});
            }
            return true;
        default: return false;
        }
    }

    // MSG_NOSIGNAL turns a write to a closed connection into a failed call instead of a SIGPIPE
    // that would end the test program. A partial write counts as failure too.
    bool send(const void *data, size_t n) { return ::send(fd, data, n, MSG_NOSIGNAL) == ssize_t(n); }

    // Gathers exactly n bytes over as many recv calls as it takes. The 10 seconds start anew for
    // each wait, so they limit a stall and not the whole read. With n of 0, as for an empty name,
    // it succeeds at once; out is set only on success.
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
    // Each early return leaves ready false, so a test has to check ready before it uses client.
    StillSession(int32_t width, int32_t height, const std::vector<int32_t> &encodings)
    {
        ensureCoreApplication();
        hub.setSource(std::make_unique<FakeCapture>(width, height));
        if (!listener.listen(QHostAddress::LocalHost, 0))
            return;
        // Client connects with a blocking call on this same thread. That works because the
        // listening socket's queue completes the connection before waitForNewConnection takes it.
        client = std::make_unique<Client>(listener.serverPort());
        if (!client->ok || !listener.waitForNewConnection(5000))
            return;
        auto *link = new TcpLink(listener.nextPendingConnection());
        protocol = new RfbProtocol(link, nullptr, &hub);
        session = std::make_unique<Session>(protocol);
        // Qt lets an object be moved away only from the thread it lives in, so this thread has to
        // hand the link over. Doing so before start() means the session's thread finds it already
        // its own.
        link->moveToThread(session.get());
        session->start();
        ready = client->handshake(encodings);
    }

    // The order matters: the session's thread must have ended before its QThread is destroyed, and
    // the protocol, which the session was given as a plain pointer, is deleted after both. After
    // an early return protocol is null, which delete accepts.
    ~StillSession()
    {
        client.reset();
        if (session) {
            session->requestStop();
            session->wait();
        }
        session.reset();
        delete protocol;
    }

    // Declared first and so destroyed last: the protocol was given a pointer to it.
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
    // Each round sends a full request, which must bring pixels although nothing changed, and then
    // an incremental one, which must bring none.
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
    // An idle mark skipped inside readPictureUpdate lands in marks but not in idle, so this also
    // fails when one slipped in between a full request and its picture.
    ASSERT_EQ(marks.size(), size_t(3 + idle));
    for (size_t i = 0; i < marks.size(); ++i)
        EXPECT_EQ(marks[i], i + 1) << "one mark per update, idle ones included";
}

TEST(UpdatePathTest, RectsPastTheCutFollowWithoutANewPicture)
{
    // In tiles of 128 x 128 this picture is 16 * 12 = 192 rects. The first update stops at 150,
    // which leaves 42 for the next request.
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
    // The union must hold each of the 192 grid tiles as a rect of its own, whichever update
    // brought it; extra pieces in the set do no harm.
    std::set<WireRect> all(first.begin(), first.end());
    all.insert(second.begin(), second.end());
    for (int y = 0; y < 1536; y += 128)
        for (int x = 0; x < 2048; x += 128)
            EXPECT_EQ(all.count(WireRect{x, y, 128, 128, 4}), 1u) << x << "," << y;
    // With nothing left over and a still picture, this request has to stay unanswered. The
    // encoding -350 was not asked for, so idle marks are not expected either.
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
        // The lambda copies the pointer, so it does not depend on this scope's locals when it runs
        // later.
        p->postTask([p] { p->sendResolution(100, 80); });
        // No request is open at this point, as the only one was answered above: the notice has to
        // come unasked.
        ASSERT_TRUE(client->readUpdate(rects)) << "the notice waited for a new picture";
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_EQ(rects[0].encoding, encoding);
        EXPECT_EQ(rects[0].w, 100);
        EXPECT_EQ(rects[0].h, 80);
        // The request is incremental, yet the whole picture must follow the notice. It still
        // measures 64 x 48, because only the announced size changed and not the source.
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
    // The pauses give the larger source time to take over during the loop. Whether a round falls
    // before or after that, the right and bottom edges must stay at 64 and 48.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(client->request(false, 128, 96));
        ASSERT_TRUE(client->readUpdate(rects));
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_EQ(rects[0].x + rects[0].w, 64);
        EXPECT_EQ(rects[0].y + rects[0].h, 48);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
