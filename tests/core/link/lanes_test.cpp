// Tile lanes: the lane server's greeting, and a lane set's choice of lane, its one-lane write, its
// drain share and its teardown, over real loopback connections made through the lane server.
#include "server/base/RfbNumbers.h"
#include "server/core/link/LaneServer.h"
#include "server/core/link/LaneSet.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace Vymora;

namespace {

using Clock = std::chrono::steady_clock;

uint16_t lanePort()
{
    static const uint16_t port = LaneServer::instance().listen(0);
    return port;
}

// A connection to the lane port that has sent nothing yet; -1 when it fails.
int connectToLanePort(int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(lanePort());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A client end of a lane: connects and greets; receiveBuffer > 0 shrinks its window first.
int greet(uint64_t token, uint8_t laneNumber, int receiveBuffer = 0)
{
    const int fd = connectToLanePort(receiveBuffer);
    if (fd < 0)
        return -1;
    uint8_t greeting[9];
    for (int i = 0; i < 8; ++i)
        greeting[i] = uint8_t(token >> (8 * i));
    greeting[8] = laneNumber;
    ::send(fd, greeting, sizeof greeting, MSG_NOSIGNAL);
    return fd;
}

// Exactly n bytes, or fewer when the peer closes or the ceiling passes.
std::vector<uint8_t> readBytes(int fd, size_t n, int timeoutMs = kWaitCeilingMs)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> chunk(65536);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t r = ::recv(fd, chunk.data(), std::min(chunk.size(), n - out.size()), 0);
        if (r <= 0)
            break;
        out.insert(out.end(), chunk.begin(), chunk.begin() + r);
    }
    return out;
}

bool closedByServer(int fd)
{
    uint8_t byte;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, kWaitCeilingMs) == 1 && ::recv(fd, &byte, 1, 0) <= 0;
}

void resetAndClose(int fd)
{
    const linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

LaneTile tile(uint32_t number, const std::vector<uint8_t> &payload, uint16_t x = 0)
{
    LaneTile t;
    t.updateNumber = number;
    t.x = x;
    t.w = 16;
    t.h = 16;
    t.encoding = Encoding::Jpeg;
    t.length = uint32_t(payload.size());
    t.payload = payload.data();
    return t;
}

uint32_t updateNumberOf(const std::vector<uint8_t> &header)
{
    return header.size() < 4 ? 0 : uint32_t(header[0]) | header[1] << 8 | header[2] << 16 | uint32_t(header[3]) << 24;
}

// A session's lane set with lanes opened through the lane server under a token of its own.
class LaneSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(lanePort(), 0);
        static std::atomic<uint64_t> next{0x5eed0000};
        token = ++next;
        LaneServer::instance().expect(token, [this](int socket, uint8_t number) {
            // Fixed buffers on both ends keep a lane whose reader stops at a steady queue.
            if (smallBuffers)
                setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof kSmallBuffer);
            set.add(socket, number);
        });
    }

    void TearDown() override
    {
        LaneServer::instance().forget(token);
        set.closeAll();
        for (int fd : peers)
            if (fd >= 0)
                ::close(fd);
    }

    void open(int lanes, bool small = false)
    {
        smallBuffers = small;
        for (int i = 0; i < lanes; ++i)
            peers.push_back(greet(token, uint8_t(peers.size()), small ? kSmallBuffer : 0));
        ASSERT_TRUE(waitUntil([&] { return set.count() == peers.size(); }));
    }

    // Fills lane 0 with a tile its reader never takes, until its writer has spent three of its 100 ms
    // waits for room without sending a byte. A wait that finds room is followed by a send, so the
    // amount then held is what the kernel's buffers leave over for good. The writer's own waiting is
    // the measure, not the test's clock: a machine too busy to run the writer only takes longer.
    int64_t stuckOnFirstLane()
    {
        set.sendTiles({tile(1, big)});
        LinkStats held;
        held.queued = -1;
        waitUntil(
            [&] {
                const LinkStats now = set.stats();
                if (now.queued != held.queued)
                    held = now;
                return held.queued > 0 && now.stallUs - held.stallUs >= 300000;
            },
            std::chrono::seconds(60));
        return held.queued;
    }

    static constexpr int kSmallBuffer = 4096;
    std::atomic<bool> smallBuffers{false};
    LaneSet set;
    uint64_t token = 0;
    std::vector<int> peers;
    const std::vector<uint8_t> big = std::vector<uint8_t>(4 << 20, 0xAB);
};

} // namespace

TEST(LaneServerTest, AGreetingNamesItsTokenLittleEndianAndItsLane)
{
    ASSERT_NE(lanePort(), 0);
    EXPECT_EQ(LaneServer::instance().listen(5), lanePort());
    std::atomic<int> laneNumber{-1};
    std::atomic<int> socket{-1};
    LaneServer::instance().expect(0x0807060504030201ull, [&](int s, uint8_t n) {
        socket = s;
        laneNumber = n;
    });
    const int first = greet(0x0807060504030201ull, 2);
    ASSERT_TRUE(waitUntil([&] { return laneNumber.load() >= 0; }));
    EXPECT_EQ(laneNumber.load(), 2);
    ::close(socket.load());

    LaneServer::instance().forget(0x0807060504030201ull);
    const int second = greet(0x0807060504030201ull, 3);
    EXPECT_TRUE(closedByServer(second));
    EXPECT_EQ(laneNumber.load(), 2);
    ::close(first);
    ::close(second);
}

// A connection that says nothing, or only part of its greeting, holds up no other: the lanes behind
// it are handed over while it is still waiting out its own time.
TEST(LaneServerTest, SilentAndPartialGreetingsHoldUpNoOther)
{
    ASSERT_NE(lanePort(), 0);
    const int silent = connectToLanePort();
    const int partial = connectToLanePort();
    ASSERT_GE(silent, 0);
    ASSERT_GE(partial, 0);
    ::send(partial, "\x88\x77\x66", 3, MSG_NOSIGNAL);
    // Each delivery notes whether the two strangers before it were still being waited for.
    const uint64_t token = 0x1122334455667788ull;
    std::atomic<int> delivered{0};
    std::atomic<int> deliveredWhileWaiting{0};
    std::vector<int> sockets;
    std::mutex socketsMutex;
    LaneServer::instance().expect(token, [&](int s, uint8_t) {
        pollfd p[2] = {{silent, POLLIN, 0}, {partial, POLLIN, 0}};
        if (::poll(p, 2, 0) == 0)
            deliveredWhileWaiting.fetch_add(1);
        std::lock_guard<std::mutex> lock(socketsMutex);
        sockets.push_back(s);
        delivered.fetch_add(1);
    });
    const int lanes[2] = {greet(token, 0), greet(token, 1)};
    ASSERT_TRUE(waitUntil([&] { return delivered.load() == 2; }));
    EXPECT_EQ(deliveredWhileWaiting.load(), 2) << "a lane waited behind a connection that said nothing";
    EXPECT_TRUE(closedByServer(silent)) << "refused once its own time ran out";
    EXPECT_TRUE(closedByServer(partial)) << "refused once its own time ran out";
    LaneServer::instance().forget(token);
    for (int s : sockets)
        ::close(s);
    for (int fd : {silent, partial, lanes[0], lanes[1]})
        ::close(fd);
}

TEST_F(LaneSetTest, OneLaneTakesTheWholeUpdateWithLittleEndianHeaders)
{
    open(1);
    const std::vector<uint8_t> payload = {1, 2, 3, 4, 5};
    const std::vector<uint8_t> empty;
    LaneTile first = tile(0x01020304, payload);
    first.x = 0x0506;
    first.y = 0x0708;
    first.w = 256;
    first.h = 17;
    first.encoding = -2;
    EXPECT_TRUE(set.sendTiles({first, tile(0x01020304, empty, 256)}));
    EXPECT_TRUE(set.sendTiles({}));

    const std::vector<uint8_t> expected = {
        0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07, 0x00, 0x01, 0x11, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0,
        1,    2,    3,    4,    5,
        0x04, 0x03, 0x02, 0x01, 0x00, 0x01, 0x00, 0x00, 0x10, 0x00, 0x10, 0x00, 21,   0,    0,    0,    0, 0, 0, 0};
    EXPECT_EQ(readBytes(peers[0], expected.size()), expected);
    EXPECT_TRUE(readBytes(peers[0], 1, 200).empty());
}

TEST_F(LaneSetTest, EachTileGoesToTheLeastQueuedLiveLaneTheEarliestOnATie)
{
    open(3, true);
    const std::vector<uint8_t> small(100, 7);
    ASSERT_TRUE(set.sendTiles({tile(10, small), tile(11, small), tile(12, small)}));
    for (uint32_t lane = 0; lane < 3; ++lane)
        EXPECT_EQ(updateNumberOf(readBytes(peers[lane], 120)), 10 + lane) << "one update's tiles spread";
    ASSERT_TRUE(waitUntil([&] { return set.stats().queued == 0; }));

    const int64_t stuck = stuckOnFirstLane();
    ASSERT_GT(stuck, 0);

    struct Step {
        uint32_t number;
        int lane;
    } steps[] = {{2, 1}, {3, 1}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.number);
        ASSERT_TRUE(set.sendTiles({tile(step.number, small)}));
        EXPECT_EQ(updateNumberOf(readBytes(peers[size_t(step.lane)], 120)), step.number);
        // Only the stuck lane may hold bytes before the next tile is placed.
        ASSERT_TRUE(waitUntil([&] { return set.stats().queued <= stuck; }));
    }

    resetAndClose(peers[1]);
    peers[1] = -1;
    EXPECT_TRUE(set.sendTiles({tile(4, small)}));
    ASSERT_TRUE(waitUntil([&] { return set.anyDead(); }));
    EXPECT_TRUE(set.sendTiles({tile(5, small)}));
    EXPECT_EQ(updateNumberOf(readBytes(peers[2], 120)), 5u);
}

TEST_F(LaneSetTest, NoLiveLaneTakesNoTile)
{
    const std::vector<uint8_t> small(10, 1);
    EXPECT_FALSE(set.sendTiles({tile(1, small)}));
    EXPECT_FALSE(set.drain(100000, 5));
    open(1);
    resetAndClose(peers[0]);
    peers[0] = -1;
    set.sendTiles({tile(1, small)});
    ASSERT_TRUE(waitUntil([&] { return set.anyDead(); }));
    EXPECT_FALSE(set.sendTiles({tile(2, small)}));
}

// A lane past the most a session keeps is closed at once, not left open and unused.
TEST_F(LaneSetTest, ALanePastTheMostIsClosed)
{
    open(int(LaneSet::kMostLanes));
    peers.push_back(greet(token, uint8_t(LaneSet::kMostLanes)));
    EXPECT_TRUE(closedByServer(peers.back()));
    EXPECT_EQ(set.count(), LaneSet::kMostLanes);
}

TEST_F(LaneSetTest, DrainWaitsForTheFullestLaneToFallBelowItsShare)
{
    open(3, true);
    const int64_t stuck = stuckOnFirstLane();
    ASSERT_GT(stuck, 33333);

    // The reader never takes its tile: a drain that outwaited its limit would wait for ever.
    const auto closePeers = [this] {
        for (int &fd : peers)
            if (fd >= 0)
                resetAndClose(std::exchange(fd, -1));
    };
    bool drained = true;
    Clock::duration waited{};
    ASSERT_TRUE(returns(
        [&] {
            const auto start = Clock::now();
            drained = set.drain(100000, 5);
            waited = Clock::now() - start;
        },
        closePeers))
        << "the drain outwaited its limit";
    EXPECT_FALSE(drained);
    EXPECT_GE(waited, std::chrono::milliseconds(5));
    EXPECT_FALSE(set.drain(3 * stuck, 5));
    EXPECT_TRUE(set.drain(3 * (stuck + 1), 5));

    EXPECT_TRUE(returns([&] { set.closeAll(); }, closePeers)) << "a writer stuck in send held the close";
    EXPECT_EQ(set.count(), 0u);
    EXPECT_FALSE(set.isReady());
}
