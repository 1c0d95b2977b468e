/*
 * Checks the send path of a link from the bottom up: the two byte queues, the goodput meter, and
 * the writer that sends queued bytes from a thread of its own. The queue and meter tests run on
 * plain memory with fixed figures. The writer tests need a real socket pair, and each pair is
 * declared before its writer, so the writer is destroyed while the descriptor is still open. Many
 * of them first wait for stallUs to rise, which proves that the writer has run out of room, and
 * only then read, reset or stop.
 */
#include "server/core/link/BlockQueue.h"
#include "server/core/link/ByteQueue.h"
#include "server/core/link/GoodputMeter.h"
#include "server/core/link/SocketWriter.h"
#include "server/trace/FlightRecorder.h"

#include "tests/core/support/LoopbackPair.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

using namespace Vymora;

namespace {

// A repeatable byte sequence from a linear congruential generator, so a lost, doubled or swapped
// run shows up in a comparison. The bytes come from bits 16 to 23, because the lowest bits of such
// a generator repeat after very few steps. Unsigned overflow is the intended modulus.
std::vector<uint8_t> pattern(size_t n, uint32_t seed = 1)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = uint8_t(seed >> 16);
    }
    return v;
}

// A deep copy, so the result may outlive the vector.
QByteArray bytesOf(const std::vector<uint8_t> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size()));
}

// Qt hands the descriptor out as a pointer-sized integer; on POSIX systems it fits an int. The
// QTcpSocket stays the owner.
int descriptorOf(QTcpSocket &socket)
{
    return int(socket.socketDescriptor());
}

// Two connected descriptors that close themselves. With SOCK_SEQPACKET every send arrives as one
// message, so the reader sees the writer's chunks as they were sent.
struct DescriptorPair {
    // Both ends stay -1 when socketpair fails, which the tests check through local before they
    // start a writer.
    int local = -1;
    int peer = -1;
    explicit DescriptorPair(int type)
    {
        int fds[2];
        if (::socketpair(AF_UNIX, type, 0, fds) == 0) {
            local = fds[0];
            peer = fds[1];
        }
    }
    ~DescriptorPair()
    {
        closePeer();
        if (local >= 0)
            ::close(local);
    }
    // May be called by a test and again by the destructor. Setting -1 keeps the second call from
    // closing a descriptor number that the process has since given to something else.
    void closePeer()
    {
        if (peer >= 0)
            ::close(peer);
        peer = -1;
    }
};

// A plain blocking TCP connection on 127.0.0.1, as the tile lanes have, whose peer never reads.
struct BlockingTcpPair {
    int local = -1;
    int peer = -1;
    BlockingTcpPair()
    {
        // The listener serves only to make one connection. An accepted connection lives on after
        // its listener closes, so the listener goes away on success and failure alike.
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // The port was left 0, so bind picks a free one and getsockname writes it back into
        // address for the connect below.
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), length) == 0 && ::listen(listener, 1) == 0
            && ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
            peer = ::socket(AF_INET, SOCK_STREAM, 0);
            // A blocking connect completes as soon as the kernel has put the connection in the
            // listener's backlog, so one thread can connect first and accept afterwards.
            if (::connect(peer, reinterpret_cast<sockaddr *>(&address), length) == 0)
                local = ::accept(listener, nullptr, nullptr);
        }
        ::close(listener);
    }
    ~BlockingTcpPair()
    {
        closePeer();
        if (local >= 0)
            ::close(local);
    }
    void closePeer()
    {
        if (peer >= 0)
            ::close(peer);
        peer = -1;
    }
};

} // namespace

TEST(ByteQueueTest, ReadsCompactOnlyAfter64KiBAndHalfConsumed)
{
    // With 100000 bytes queued, reading 70000 passes both 65536 and the half, so the rest moves to
    // the front and the offset returns to 0. Reading 40000 passes neither and leaves the offset at
    // 40000. Reading everything also ends at 0.
    struct Case {
        size_t consumed;
        size_t expectedOffset;
    } cases[] = {{70000, 0}, {40000, 40000}, {100000, 0}};
    const std::vector<uint8_t> bytes = pattern(100000);
    for (const Case &c : cases) {
        ByteQueue q;
        q.append(bytes.data(), bytes.size());
        std::vector<uint8_t> out(c.consumed);
        EXPECT_EQ(q.read(out.data(), c.consumed), c.consumed);
        EXPECT_EQ(q.readOffset, c.expectedOffset) << c.consumed;
        EXPECT_EQ(q.unread(), bytes.size() - c.consumed);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin()));
    }
}

// Appends of every size against the block size, rests put back in front, and reads in chunks:
// the bytes come out in the order they were queued, and a chunk never spans two blocks.
TEST(BlockQueueTest, KeepsOrderAcrossBlocksAndPrependedRests)
{
    const std::vector<uint8_t> bytes = pattern(3 << 20, 3);
    BlockQueue q;
    std::vector<uint8_t> out;
    size_t fed = 0;
    // A single byte, sizes around and far above the 65536-byte reads, and a tiny 7 make appends
    // end at many different places within a block.
    const size_t steps[] = {1, 102400, 300000, 65536, 7, 262144, 600000};
    for (int round = 0; fed < bytes.size(); ++round) {
        const size_t add = std::min(steps[round % std::size(steps)], bytes.size() - fed);
        q.append(bytes.data() + fed, add);
        fed += add;
        // Each round reads at most 65536 bytes while most appends are larger, so a backlog builds
        // up and later heads come from blocks filled in earlier rounds.
        const BlockQueue::Span head = q.head(65536);
        ASSERT_LE(head.length, 65536u);
        ASSERT_GT(head.length, 0u);
        out.insert(out.end(), head.data, head.data + head.length);
        q.consume(head.length);
        // In round 0 the one byte appended has already been consumed, hence the check for an empty
        // queue. From round 3 on the backlog is well above 5000 bytes, so the fixed 1000 below
        // never exceeds what was taken.
        if (round % 3 == 0 && !q.empty()) {
            // A sender that took some bytes and put the part it could not send back in front.
            const size_t taken = std::min<size_t>(q.unread(), 5000);
            std::vector<uint8_t> rest(taken);
            // One head may give less than was asked for when a block ends, so the bytes are
            // gathered over as many heads as it takes.
            for (size_t at = 0; at < taken;) {
                const BlockQueue::Span s = q.head(taken - at);
                std::copy(s.data, s.data + s.length, rest.begin() + long(at));
                q.consume(s.length);
                at += s.length;
            }
            // Of the 5000 bytes taken, the first 1000 count as sent and the other 4000 go back.
            // The next head must then start at byte 1000 of the rest, or the final comparison
            // fails.
            out.insert(out.end(), rest.begin(), rest.begin() + 1000);
            q.prepend(rest.data() + 1000, taken - 1000);
        }
    }
    while (!q.empty()) {
        const BlockQueue::Span head = q.head(65536);
        out.insert(out.end(), head.data, head.data + head.length);
        q.consume(head.length);
    }
    EXPECT_EQ(out, bytes);
    // An empty queue answers with a span of length 0 instead of failing.
    EXPECT_EQ(q.head(10).length, 0u);
    q.append(bytes.data(), 10);
    q.prepend(bytes.data(), 5);
    EXPECT_EQ(q.unread(), 15u);
    q.clear();
    EXPECT_TRUE(q.empty());
}

// A whole-screen burst grows the queue to many blocks; once sent, whether block by block or dropped at
// once, the queue keeps one for the next burst instead of the burst's whole size, and an update that
// fits in it then runs in it without a block of its own.
TEST(BlockQueueTest, GivesBackABurstOnceItIsSent)
{
    const std::vector<uint8_t> burst = pattern(8 << 20, 5);
    // The two ways to empty the queue are tested apart. After clear the loop below has nothing to
    // do, so the kept size is then the work of clear alone.
    for (const bool cleared : {false, true}) {
        BlockQueue q;
        q.append(burst.data(), burst.size());
        EXPECT_GE(q.heldBytes(), burst.size());
        if (cleared)
            q.clear();
        while (!q.empty())
            q.consume(q.head(65536).length);
        const size_t kept = q.heldBytes();
        EXPECT_LE(kept, size_t(256) << 10) << "cleared " << cleared;
        // 100000 bytes fit within the 256 KiB limit, so an unchanged heldBytes shows that the kept
        // block was used and no new one was added.
        q.append(burst.data(), 100000);
        EXPECT_EQ(q.heldBytes(), kept) << "cleared " << cleared;
    }
}

// A whole frame grows the queue far past its usual size; once drained, by reads or at once, it keeps
// only the capacity that the usual traffic needs, and that traffic then runs in it without moving.
TEST(ByteQueueTest, GivesBackABurstOnceItDrains)
{
    const std::vector<uint8_t> burst = pattern(8 << 20, 7);
    for (const bool cleared : {false, true}) {
        ByteQueue q;
        q.append(burst.data(), burst.size());
        if (cleared)
            q.clear();
        std::vector<uint8_t> chunk(65536);
        while (!q.empty())
            q.read(chunk.data(), chunk.size());
        EXPECT_LE(q.data.capacity(), ByteQueue::keptCapacity) << "cleared " << cleared;
        // These 1000 bytes go in before the address is taken, so the storage already exists by
        // then. They also keep each following append from starting on an empty queue.
        q.append(burst.data(), 1000);
        const uint8_t *storage = q.data.data();
        for (int update = 0; update < 20; ++update) {
            // The peak of each round is half of keptCapacity plus the 1000 bytes left from the
            // round before. A vector that had to grow for this would normally move, which the
            // address check after the loop would show.
            q.append(burst.data(), ByteQueue::keptCapacity / 2);
            while (!q.empty())
                q.read(chunk.data(), chunk.size());
            q.append(burst.data(), 1000);
        }
        EXPECT_EQ(q.data.data(), storage) << "cleared " << cleared;
    }
}

TEST(ByteQueueTest, KeepsOrderAcrossCompactingAppends)
{
    const std::vector<uint8_t> bytes = pattern(300000);
    ByteQueue q;
    std::vector<uint8_t> out;
    size_t fed = 0;
    while (out.size() < bytes.size()) {
        // Each round adds 50000 and reads 30000, so the unread part grows by 20000. After six
        // rounds all 300000 bytes are in and 120000 remain, which four more rounds with empty
        // appends read out.
        const size_t add = std::min<size_t>(50000, bytes.size() - fed);
        q.append(bytes.data() + fed, add);
        fed += add;
        uint8_t chunk[30000];
        const size_t got = q.read(chunk, sizeof(chunk));
        out.insert(out.end(), chunk, chunk + got);
        // If the queue lost bytes, out would never reach the full size; this ends the loop so that
        // the comparison can report it.
        if (fed == bytes.size() && got == 0)
            break;
    }
    EXPECT_EQ(out, bytes);
    EXPECT_TRUE(q.empty());
    // A read from an empty queue returns 0 and must not touch the null destination.
    EXPECT_EQ(q.read(nullptr, 10), 0u);
}

// Byte counts are running totals and times are microseconds. The fourth step gives (501000 - 1000)
// bytes over 0.5 s, which is 1000000 bytes per second. The last gives (751000 - 501000) over 1 s,
// which is 250000. The step between them comes a full second after the last sample, so only its
// smaller total can be why it is ignored, and it must leave the base at 501000.
TEST(GoodputMeterTest, MeasuresOnlyOverWindowsOfHalfASecond)
{
    struct Step {
        int64_t bytes;
        int64_t atUs;
        int64_t goodput;
        int64_t sampleTimeUs;
    } steps[] = {
        {0, 1000000, 0, 0},              // no good bytes yet: nothing starts
        {1000, 1000000, 0, 1000000},     // first sample starts the window
        {50000, 1300000, 0, 1000000},    // 300 ms: too short, unchanged
        {501000, 1500000, 1000000, 1500000},
        {400000, 2500000, 1000000, 1500000}, // count shrank: unchanged
        {751000, 2500000, 250000, 2500000},
    };
    GoodputMeter meter;
    for (const Step &s : steps) {
        meter.sample(s.bytes, s.atUs);
        EXPECT_EQ(meter.goodput, s.goodput) << s.atUs;
        EXPECT_EQ(meter.sampleTimeUs, s.sampleTimeUs) << s.atUs;
    }
}

TEST(SocketWriterTest, SendsEveryEnqueueFormInOrder)
{
    LoopbackPair pair = makeLoopbackPair();
    ASSERT_TRUE(pair.local && pair.peer);
    SocketWriter writer(descriptorOf(*pair.local));
    // The large block goes first so that the small calls after it are likely to queue behind it,
    // where a wrong order would show.
    const std::vector<uint8_t> big = pattern(200000);
    writer.enqueueBytes(big.data(), int64_t(big.size()));
    // A null or empty header drops the whole call, payload included. A null payload, two calls
    // further on, still sends its header, whatever length is given with it.
    writer.enqueue(nullptr, 0, "lost", 4);
    writer.enqueue("", 0, "lost", 4);
    writer.enqueue("hd", 2, "payload", 7);
    writer.enqueue("h2", 2, nullptr, 5);
    // Entries with no length or no data are passed over without ending the list, so "a" and "bc"
    // come out side by side. The second list call holds only such entries and adds nothing.
    const SocketWriter::Entry entries[] = {{"a", 1}, {"skipped", 0}, {nullptr, 3}, {"bc", 2}};
    writer.enqueueList(entries, 4);
    writer.enqueueList(entries + 1, 2);
    writer.enqueueBytes(nullptr, 5);

    const QByteArray expected = bytesOf(big) + "hdpayloadh2abc";
    // The peer reads before the wait for empty, because the socket buffers may not hold all the
    // bytes and the writer could then not finish.
    EXPECT_EQ(readExactly(*pair.peer, expected.size()), expected);
    EXPECT_TRUE(writer.waitEmpty(10000));
    EXPECT_EQ(writer.queued(), 0);
    EXPECT_FALSE(writer.isDead());
    writer.stop();
    // A second stop must be harmless, since the destructor still runs on a writer that was stopped
    // by hand.
    writer.stop();

    const FlightRecorder &recorder = FlightRecorder::instance();
    bool named = false;
    // The writer's slot in the recorder is not known here, so every slot is searched, bounded by
    // the table's size as well as by the thread count.
    for (uint32_t i = 0; i < recorder.threadCount() && i < FlightRecorder::MaxThreads; ++i)
        named = named || recorder.threadName(i) == "writer";
    EXPECT_TRUE(named);
}

TEST(SocketWriterTest, StallsOnAReaderThatStopsAndResumesWhenItReads)
{
    LoopbackPair pair = makeLoopbackPair();
    ASSERT_TRUE(pair.local && pair.peer);
    // Small buffers on both ends make 1 MiB far more than the kernel takes in, so the writer must
    // run out of room while the peer does not read.
    pair.local->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 16384);
    pair.peer->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 16384);
    SocketWriter writer(descriptorOf(*pair.local));
    const std::vector<uint8_t> bytes = pattern(1 << 20);
    writer.enqueueBytes(bytes.data(), int64_t(bytes.size()));

    ASSERT_TRUE(waitUntil([&] { return writer.stallUs() > 0; }));
    EXPECT_GT(writer.queued(), 0);
    // A limit of 1 byte means an empty queue, and a timeout of 0 only asks without sleeping. It is
    // false here and true after the peer has read everything.
    EXPECT_FALSE(writer.waitBelow(1, 0));
    EXPECT_FALSE(writer.isDead());

    EXPECT_EQ(readExactly(*pair.peer, int64_t(bytes.size())), bytesOf(bytes));
    EXPECT_TRUE(writer.waitEmpty(10000));
    EXPECT_TRUE(writer.waitBelow(1, 0));
}

TEST(SocketWriterTest, DiesOnAResetPeerAndThenRefusesBytesAndWaits)
{
    LoopbackPair pair = makeLoopbackPair();
    ASSERT_TRUE(pair.local && pair.peer);
    pair.local->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 16384);
    SocketWriter writer(descriptorOf(*pair.local));
    const std::vector<uint8_t> bytes = pattern(1 << 20);
    writer.enqueueBytes(bytes.data(), int64_t(bytes.size()));
    ASSERT_TRUE(waitUntil([&] { return writer.stallUs() > 0; }));

    // The wait's own limit is far beyond the ceiling of waitUntil: an answer means the death woke it.
    std::atomic<bool> answered{false};
    // The waiter sleeps in waitEmpty while the main thread resets the peer. It uses the writer by
    // reference, so it is joined before the writer can go out of scope.
    std::thread waiter([&] {
        EXPECT_FALSE(writer.waitEmpty(120000));
        answered.store(true);
    });
    // With this option set, the abort below sends a reset rather than an orderly close, which
    // makes the writer's send fail.
    resetOnClose(*pair.peer);
    pair.peer->abort();
    EXPECT_TRUE(waitUntil([&] { return answered.load(); })) << "the writer's death did not wake its waiter";
    waiter.join();

    EXPECT_TRUE(writer.isDead());
    // Death empties the queue, yet the waits below must still fail: a count of 0 then means that
    // bytes were dropped, not delivered. Even a limit of 1 << 30 does not turn the answer to true.
    EXPECT_EQ(writer.queued(), 0);
    writer.enqueueBytes("more", 4);
    writer.enqueue("h", 1, "p", 1);
    const SocketWriter::Entry entry{"x", 1};
    writer.enqueueList(&entry, 1);
    EXPECT_EQ(writer.queued(), 0);
    EXPECT_FALSE(writer.waitEmpty(5000));
    EXPECT_FALSE(writer.waitBelow(1 << 30, 0));
}

TEST(SocketWriterTest, SendsInChunksOfAtMost64KiB)
{
    DescriptorPair pair(SOCK_SEQPACKET);
    ASSERT_GE(pair.local, 0);
    // Nobody reads until the writer is empty, so both buffers are asked to hold all 200000 bytes.
    const int buffer = 1 << 20;
    ::setsockopt(pair.local, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    ::setsockopt(pair.peer, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    const std::vector<uint8_t> bytes = pattern(200000);
    SocketWriter writer(pair.local);
    writer.enqueueBytes(bytes.data(), int64_t(bytes.size()));
    ASSERT_TRUE(writer.waitEmpty(10000));

    std::vector<size_t> chunks;
    std::vector<uint8_t> received;
    // Twice the expected chunk size. A packet socket cuts off what does not fit in the caller's
    // buffer, so a chunk that was too large would otherwise look like one of the right size.
    std::vector<uint8_t> message(1 << 17);
    while (received.size() < bytes.size()) {
        const ssize_t n = ::recv(pair.peer, message.data(), message.size(), 0);
        ASSERT_GT(n, 0);
        chunks.push_back(size_t(n));
        received.insert(received.end(), message.begin(), message.begin() + n);
    }
    // 200000 is three times 65536, which is 196608, plus 3392.
    EXPECT_EQ(chunks, (std::vector<size_t>{65536, 65536, 65536, 3392}));
    EXPECT_EQ(received, bytes);
}

TEST(SocketWriterTest, APeerThatHasGoneKillsTheWriterButNotTheProcess)
{
    DescriptorPair pair(SOCK_STREAM);
    ASSERT_GE(pair.local, 0);
    // Sending on a stream whose other end is closed raises SIGPIPE, which by default ends the
    // process. Reaching the checks below therefore already shows that the signal was held back.
    pair.closePeer();
    SocketWriter writer(pair.local);
    writer.enqueueBytes("lost", 4);
    EXPECT_FALSE(writer.waitEmpty(10000));
    EXPECT_TRUE(writer.isDead());
    EXPECT_EQ(writer.queued(), 0);
}

TEST(SocketWriterTest, StopsPromptlyOnABlockingSocketWhosePeerNeverReads)
{
    BlockingTcpPair pair;
    ASSERT_GE(pair.local, 0);
    // Held by pointer so that the destruction itself, which has to stop the thread, can run inside
    // the timed call below.
    auto writer = std::make_unique<SocketWriter>(pair.local);
    const std::vector<uint8_t> bytes = pattern(16 << 20);
    writer->enqueueBytes(bytes.data(), int64_t(bytes.size()));
    ASSERT_TRUE(waitUntil([&] { return writer->stallUs() > 0; }));

    // The second function closes the peer, which makes a send that is still blocked fail, so a
    // hang is reported without blocking the whole test run.
    EXPECT_TRUE(returns([&] { writer.reset(); }, [&] { pair.closePeer(); })) << "the writer's stop hung in send";
}

// Two producers write self-describing records (producer, sequence, length, bytes) while the reader
// keeps pausing, so that bytes the socket takes at once, rests queued behind them and other callers'
// bytes all mix. Every record must arrive whole, and each producer's records in order.
TEST(SocketWriterTest, KeepsEveryCallWholeAndInOrderWhileTheReaderStallsAndResumes)
{
    BlockingTcpPair pair;
    ASSERT_GE(pair.local, 0);
    const int small = 16384;
    ::setsockopt(pair.local, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    ::setsockopt(pair.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    SocketWriter writer(pair.local);

    // Sizes below, near and far above the 64 KiB chunk and the small socket buffers. The producer
    // number shifts the index, so the two threads write different sizes at the same sequence
    // number.
    const size_t sizes[] = {1, 100, 5000, 70000, 200000, 13};
    const int recordsPerProducer = 100;
    const std::vector<uint8_t> source = pattern(200000, 7);
    // A record is 1 byte of producer, 4 of sequence and 4 of length, both little-endian, then the
    // body: 9 bytes in front of the data. Each body is a prefix of the same source, so the reader
    // can check it from its length alone.
    const auto produce = [&](uint8_t producer) {
        for (uint32_t seq = 0; seq < uint32_t(recordsPerProducer); ++seq) {
            const uint32_t length = uint32_t(sizes[(seq + producer) % std::size(sizes)]);
            std::vector<uint8_t> record{producer};
            for (uint32_t v : {seq, length})
                for (int i = 0; i < 4; ++i)
                    record.push_back(uint8_t(v >> (8 * i)));
            record.insert(record.end(), source.begin(), source.begin() + length);
            if (producer == 0 || seq % 2 == 0) {
                writer.enqueueBytes(record.data(), int64_t(record.size()));
            } else {
                // Every second record of producer 1 goes out as two entries, header and body.
                // Nothing from the other thread may come between them.
                const SocketWriter::Entry entries[] = {{record.data(), 9}, {record.data() + 9, int64_t(length)}};
                writer.enqueueList(entries, 2);
            }
        }
    };
    // Worked out beforehand so that the reader knows when to stop, as the connection stays open
    // and a further recv would block.
    int64_t expected = 0;
    for (int seq = 0; seq < recordsPerProducer; ++seq)
        for (int producer = 0; producer < 2; ++producer)
            expected += 9 + int64_t(sizes[(seq + producer) % std::size(sizes)]);

    std::vector<uint8_t> received;
    std::thread reader([&] {
        std::vector<uint8_t> buffer(65536);
        for (int reads = 1; int64_t(received.size()) < expected; ++reads) {
            const ssize_t n = ::recv(pair.peer, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return;
            received.insert(received.end(), buffer.begin(), buffer.begin() + n);
            // A short sleep after every eighth read lets the small buffers fill, so the writer
            // changes again and again between sending at once and queueing.
            if (reads % 8 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    std::thread second(produce, uint8_t(1));
    produce(0);
    second.join();
    reader.join();

    ASSERT_EQ(int64_t(received.size()), expected);
    uint32_t next[2] = {0, 0};
    // The stream is walked record by record, each length giving the start of the next. Checks that
    // fail end the test at once, since after one damaged record every later offset would be
    // meaningless.
    for (size_t at = 0; at < received.size();) {
        const uint8_t producer = received[at];
        ASSERT_LT(producer, 2) << "at byte " << at;
        uint32_t seq = 0;
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i) {
            seq |= uint32_t(received[at + 1 + i]) << (8 * i);
            length |= uint32_t(received[at + 5 + i]) << (8 * i);
        }
        // Sequence numbers are counted for each producer apart: the two may interleave in any way,
        // but neither may overtake itself.
        ASSERT_EQ(seq, next[producer]) << "producer " << int(producer) << " at byte " << at;
        ASSERT_EQ(length, sizes[(seq + producer) % std::size(sizes)]);
        ASSERT_TRUE(std::equal(source.begin(), source.begin() + length, received.begin() + at + 9));
        ++next[producer];
        at += 9 + length;
    }
    // Without a stall the mixing of direct sends and queued rests would not have been put to the
    // test.
    EXPECT_GT(writer.stallUs(), 0);
    EXPECT_TRUE(writer.waitEmpty(10000));
}
