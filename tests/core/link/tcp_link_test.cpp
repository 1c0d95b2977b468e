/*
 * Exercises a TCP link as a session uses it: buffered and typed writes, reads, error reports,
 * kernel figures, and the sleep that ends on input or on a wake event. Most tests hold a link on
 * one end of a loopback connection and play the client with a plain Qt socket on the other.
 * Calling tuneSocket moves sending to the writer thread, so tests that depend on that thread call
 * it first. The last parts cover what is left after an abort or a dead writer, and the listener
 * that hands out links.
 */
#include "server/core/link/TcpLink.h"
#include "server/core/link/TcpLinkListener.h"

#include "tests/core/support/LoopbackPair.h"
#include "tests/support/Emulation.h"
#include "tests/support/EventWait.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpServer>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Vymora;

namespace {

QByteArray pattern(int n)
{
    QByteArray v(n, Qt::Uninitialized);
    uint32_t seed = 7;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = char(seed >> 16);
    }
    return v;
}

// A TcpLink on the local side of a loopback pair, and its peer.
struct LinkFixture {
    // The order of the members matters: socket is copied out before release gives the object to
    // the link, and peer refers into pair. Members are destroyed in reverse, so the link goes
    // before the peer's end.
    LoopbackPair pair = makeLoopbackPair();
    QTcpSocket *socket = pair.local.get();
    std::unique_ptr<TcpLink> link{new TcpLink(pair.local.release())};
    QTcpSocket &peer = *pair.peer;
};

// Feeds the link's socket from the peer and waits until the bytes can be read.
void sendFromPeer(LinkFixture &f, const QByteArray &bytes)
{
    // Counts on the link having nothing unread beforehand, since the loop compares the total
    // available with the size of this one message. When the time runs out it just returns, and the
    // caller's own checks then fail.
    f.peer.write(bytes);
    f.peer.waitForBytesWritten(kWaitCeilingMs);
    const auto deadline = std::chrono::steady_clock::now() + kWaitCeiling;
    while (f.link->bytesAvailable() < bytes.size() && std::chrono::steady_clock::now() < deadline)
        f.link->waitForReadyRead(100);
}

} // namespace

class TcpLinkBufferTest : public ::testing::TestWithParam<bool> {};

// Both before tuneSocket (the socket's own write) and after it (the writer thread).
TEST_P(TcpLinkBufferTest, WritesLargerThanTheBufferArriveWholeAndInOrder)
{
    // The figures follow from a buffer of 102400 bytes. Of the 250000 raw bytes two full buffers
    // leave at once, and 250000 - 204800 = 45200 stay pending.
    LinkFixture f;
    if (GetParam())
        f.link->tuneSocket();
    IBuffer &out = *f.link->buffer();
    const QByteArray raw = pattern(250000);

    out.writeRaw(raw.constData(), raw.size());
    EXPECT_EQ(out.pending(), 45200);
    // The total counts bytes when they are accepted, so the 45200 still pending are included.
    EXPECT_EQ(out.totalWritten(), 250000);
    // Fills the buffer to two bytes short of full, so that the four-byte value after it has to be
    // split: two bytes complete the buffer, which is sent, and two start the next.
    QByteArray filler(102398 - 45200, 'f');
    out.writeRaw(filler.constData(), filler.size());
    EXPECT_EQ(out.pending(), 102398);
    out.writeU32(0x01020304);
    EXPECT_EQ(out.pending(), 2);
    // A direct write has to send the pending bytes first, or "tail" would overtake the last half
    // of the number. That is why pending is 0 afterwards.
    EXPECT_EQ(f.link->write("tail", 4), 4);
    EXPECT_EQ(f.link->write("none", 0), 0);
    EXPECT_EQ(out.pending(), 0);

    const QByteArray expected = raw + filler + QByteArray("\x01\x02\x03\x04tail", 8);
    EXPECT_EQ(readExactly(f.peer, expected.size()), expected);
    // The direct write counts too: 250000 + 57198 + 4 + 4 = 307206.
    EXPECT_EQ(out.totalWritten(), expected.size());
    EXPECT_TRUE(f.link->waitUntilQueuedBelow(1, 10000));
}

// Runs the test twice, with false for the socket's own write and true for the writer thread.
INSTANTIATE_TEST_SUITE_P(WriterThread, TcpLinkBufferTest, ::testing::Bool());

TEST(TcpLinkByteOrderTest, EveryTypedWriteAndReadFollowsTheByteOrder)
{
    // The same values in both orders, 0 being big-endian. Spaces in the hex text are ignored. The
    // last two bytes, 7f and 80, are single-byte values and so the same in both rows.
    struct Order {
        int littleEndian;
        QByteArray wire;
    } orders[] = {
        {0, QByteArray::fromHex("0102030405060708 f1f2f3f4f5f6f7f8 0a0b0c0d f0e0d0c0 0102 fffe 7f 80")},
        {1, QByteArray::fromHex("0807060504030201 f8f7f6f5f4f3f2f1 0d0c0b0a c0d0e0f0 0201 feff 7f 80")},
    };
    for (const Order &o : orders) {
        LinkFixture f;
        f.link->tuneSocket();
        f.link->setByteOrder(o.littleEndian);
        EXPECT_EQ(f.link->byteOrder(), o.littleEndian);
        f.link->buffer()
            ->writeU64(0x0102030405060708ull)
            .writeI64(int64_t(0xf1f2f3f4f5f6f7f8ull))
            .writeU32(0x0a0b0c0du)
            .writeI32(int32_t(0xf0e0d0c0u))
            .writeU16(0x0102)
            .writeI16(-2)
            .writeU8(0x7f)
            .writeI8(-128);
        // The 30 bytes are far fewer than the buffer holds, so nothing would reach the peer
        // without a flush.
        f.link->flush();
        EXPECT_EQ(readExactly(f.peer, o.wire.size()), o.wire) << o.littleEndian;

        // The peer returns the very bytes it was sent, so reads are checked against the fixed wire
        // form and not merely against the link's own writes.
        sendFromPeer(f, o.wire);
        uint64_t u64 = 0;
        int64_t i64 = 0;
        uint32_t u32 = 0;
        int32_t i32 = 0;
        uint16_t u16 = 0;
        int16_t i16 = 0;
        uint8_t u8 = 0;
        int8_t i8 = 0;
        f.link->stream()->readU64(u64).readI64(i64).readU32(u32).readI32(i32).readU16(u16).readI16(i16).readU8(u8).readI8(i8);
        EXPECT_EQ(u64, 0x0102030405060708ull);
        EXPECT_EQ(i64, int64_t(0xf1f2f3f4f5f6f7f8ull));
        EXPECT_EQ(u32, 0x0a0b0c0du);
        EXPECT_EQ(i32, int32_t(0xf0e0d0c0u));
        EXPECT_EQ(u16, 0x0102);
        EXPECT_EQ(i16, -2);
        EXPECT_EQ(u8, 0x7f);
        EXPECT_EQ(i8, -128);
    }
}

TEST(TcpLinkStreamTest, AShortReadGivesZeroWithoutSpoilingLaterReads)
{
    LinkFixture f;
    IStream &in = *f.link->stream();
    sendFromPeer(f, QByteArray::fromHex("aabbcc"));
    // Starts at 99 so that the 0 afterwards shows a value that was written, not one left alone.
    uint32_t partial = 99;
    in.readU32(partial);
    EXPECT_EQ(partial, 0u);

    // The next read must begin at 01, so the short read has to have used up its three bytes. Had
    // they stayed, the value would be 0xaabb.
    sendFromPeer(f, QByteArray::fromHex("0102 0304 05060708"));
    uint16_t whole = 0;
    in.readU16(whole);
    EXPECT_EQ(whole, 0x0102);
    char raw[2] = {};
    EXPECT_EQ(in.readRaw(raw, 2), 2);
    EXPECT_EQ(QByteArray(raw, 2), QByteArray::fromHex("0304"));
    // Steps over 05, 06 and 07, leaving 08 as the last byte. With nothing left, the later skip
    // reports 0 rather than the 4 it was asked for.
    EXPECT_EQ(in.skip(3), 3);
    uint8_t last = 0;
    in.readU8(last);
    EXPECT_EQ(last, 0x08);
    EXPECT_EQ(in.skip(4), 0);
}

TEST(TcpLinkTest, ReadsPeeksAndPollsWithoutBlocking)
{
    LinkFixture f;
    EXPECT_EQ(f.link->state(), 1);
    EXPECT_TRUE(f.link->isConnected());
    EXPECT_TRUE(f.link->isNetworkLink());
    EXPECT_EQ(f.link->peerName(), "127.0.0.1");
    // Nothing has been sent: a poll that waited for bytes would never come back.
    EXPECT_EQ(f.link->bytesAvailable(), 0);

    sendFromPeer(f, "hello");
    char buf[8] = {};
    // Peeking leaves the bytes in place, so the read after it still starts at "h".
    EXPECT_EQ(f.link->peek(buf, 2), 2);
    EXPECT_EQ(f.link->read(buf, 3), 3);
    EXPECT_EQ(QByteArray(buf, 3), "hel");
    EXPECT_EQ(f.link->readAll(), "lo");
}

TEST(TcpLinkTest, ReportsOnlyTheTransportErrorsThatEndASession)
{
    LinkFixture f;
    std::vector<int> reported;
    f.link->setErrorCallback([&](int e) { reported.push_back(e); });
    // The signals are emitted by hand on the link's own thread, so the callback has run by the
    // time emit returns. Refused, closed by the remote, access, resource and network errors pass;
    // others, such as host not found (2) and timeout (5), are held back.
    for (int e : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 22})
        emit f.socket->errorOccurred(QAbstractSocket::SocketError(e));
    EXPECT_EQ(reported, (std::vector<int>{0, 1, 3, 4, 7}));

    int readyReads = 0;
    f.link->setReadyReadCallback([&] { ++readyReads; });
    emit f.socket->readyRead();
    // Clears both callbacks at once: neither the second readyRead nor the closing error after it
    // may be counted.
    f.link->clearCallbacks();
    emit f.socket->readyRead();
    emit f.socket->errorOccurred(QAbstractSocket::RemoteHostClosedError);
    EXPECT_EQ(readyReads, 1);
    EXPECT_EQ(reported.size(), 5u);
}

TEST(TcpLinkTest, IsAnEmptyShellAfterAbort)
{
    LinkFixture f;
    f.link->tuneSocket();
    // Leaves four bytes unsent in the buffer, which the abort must discard: pending and the total
    // both read 0 below.
    f.link->buffer()->writeU32(1);
    f.link->abort();

    EXPECT_EQ(f.link->state(), 0);
    EXPECT_FALSE(f.link->isConnected());
    EXPECT_TRUE(f.link->peerName().isEmpty());
    char buf[4];
    EXPECT_EQ(f.link->bytesAvailable(), 0);
    EXPECT_EQ(f.link->read(buf, 4), 0);
    EXPECT_EQ(f.link->peek(buf, 4), 0);
    EXPECT_TRUE(f.link->readAll().isEmpty());
    EXPECT_EQ(f.link->write("abcd", 4), 0);
    EXPECT_FALSE(f.link->waitForReadyRead(10));
    EXPECT_FALSE(f.link->waitForBytesWritten(10));
    // True, unlike on a link whose writer has died: nothing is queued, so the caller is not kept
    // waiting.
    EXPECT_TRUE(f.link->waitUntilQueuedBelow(1, 1000));
    // Every further call on the aborted link must do nothing. The value written next is neither
    // kept nor counted.
    f.link->tuneSocket();
    f.link->close();
    f.link->buffer()->writeU64(5);
    f.link->flush();
    EXPECT_EQ(f.link->buffer()->pending(), 0);
    EXPECT_EQ(f.link->buffer()->totalWritten(), 0);
    EXPECT_FALSE(f.link->buffer()->isOpen());
    const LinkStats s = f.link->stats();
    // Adding the figures up lets one check cover them all.
    EXPECT_EQ(s.queued + s.sendBuffer + s.rttUs + s.goodput + s.stallUs + s.congestionWindow + s.outstanding, 0);
}

TEST(TcpLinkTest, ClosesWhenItsWriterDiesOnAResetPeer)
{
    LinkFixture f;
    f.socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 16384);
    f.link->tuneSocket();
    const QByteArray bytes = pattern(1 << 20);
    f.link->write(bytes.constData(), bytes.size());
    // One MiB does not fit the small send buffer while the peer is not reading, so bytes are still
    // queued when the reset comes.
    EXPECT_FALSE(f.link->waitUntilQueuedBelow(1, 0));
    resetOnClose(f.peer);
    f.peer.abort();

    EXPECT_FALSE(f.link->waitForBytesWritten(30000));
    EXPECT_EQ(f.link->state(), 0);
    // The Qt socket has not noticed the reset yet. The link's own state is 0 all the same, so it
    // follows the writer's death and not the socket's state.
    EXPECT_EQ(f.socket->state(), QAbstractSocket::ConnectedState);
    // The write still reports its full length, but the bytes are dropped, as the empty queue on
    // the next line shows. After an abort the same call returns 0.
    EXPECT_EQ(f.link->write("more", 4), 4);
    EXPECT_EQ(f.link->stats().queued, 0);
    EXPECT_FALSE(f.link->waitUntilQueuedBelow(1 << 30, 0));
}

TEST(TcpLinkTest, ReportsKernelFiguresAfterTraffic)
{
    SKIP_UNDER_EMULATION("qemu-user does not pass TCP_INFO through, so the kernel's figures stay 0");
    LinkFixture f;
    f.link->tuneSocket();
    const QByteArray bytes = pattern(1 << 20);
    f.link->write(bytes.constData(), bytes.size());
    ASSERT_EQ(readExactly(f.peer, bytes.size()).size(), bytes.size());
    ASSERT_TRUE(f.link->waitForBytesWritten(kWaitCeilingMs));
    const LinkStats first = f.link->stats();
    EXPECT_GT(first.sendBuffer, 0);
    EXPECT_GT(first.rttUs, 0);
    EXPECT_GT(first.congestionWindow, 0);
    // The first call to stats only starts the meter's window, so there is no rate yet.
    EXPECT_EQ(first.goodput, 0);
    EXPECT_EQ(first.queued, 0);

    // Longer than the half second a window must last. The second MiB then raises the byte count,
    // so the next sample can give a rate.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    f.link->write(bytes.constData(), bytes.size());
    ASSERT_EQ(readExactly(f.peer, bytes.size()).size(), bytes.size());
    ASSERT_TRUE(f.link->waitForBytesWritten(kWaitCeilingMs));
    EXPECT_GT(f.link->stats().goodput, 0);
}

TEST(TcpLinkListenerTest, HandsOutLinksOfNewConnections)
{
    ensureCoreApplication();
    TcpLinkListener listener;
    EXPECT_TRUE(listener.usesPort());
    EXPECT_EQ(listener.nextPendingConnection(), nullptr);

    // Listening on port 0 finds a free port, and closing the probe frees it for the listener under
    // test.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    ASSERT_TRUE(listener.listen(port));
    EXPECT_TRUE(listener.isListening());
    // A second listener on a port already in use must fail and say why.
    TcpLinkListener second;
    EXPECT_FALSE(second.listen(port));
    EXPECT_FALSE(second.errorString().isEmpty());

    int announced = 0;
    QObject::connect(&listener, &ILinkListener::newConnection, [&] { ++announced; });
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(client.waitForConnected(kWaitCeilingMs));
    ASSERT_TRUE(waitFor([&] { return announced > 0; }));
    // The caller owns the link it is handed, hence the unique_ptr.
    std::unique_ptr<ILink> link(listener.nextPendingConnection());
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->state(), 1);
    link->write("hi", 2);
    EXPECT_EQ(readExactly(client, 2), "hi");
    listener.close();
    EXPECT_FALSE(listener.isListening());
}

// A session sleeps on its link and its own wake event at once: the client's bytes, the client's close
// and a set of the event each end the sleep, and tell which it was. The sleeps have a minute's ceiling,
// which only a lost wake-up would reach.
TEST(TcpLinkTest, TheSessionsSleepEndsForTheClientsBytesItsCloseAndItsWake)
{
    LinkFixture f;
    WakeEvent wake;
    constexpr int minuteMs = 60000;
    // A set is remembered until a sleep takes it, so one made beforehand ends the next sleep at
    // once. That sleep also uses it up, and the poll after it times out.
    wake.set();
    EXPECT_EQ(f.link->waitForInputOrWake(wake, minuteMs), ILink::Woken::Wake) << "a set made before the sleep";
    EXPECT_EQ(f.link->waitForInputOrWake(wake, 0), ILink::Woken::Timeout) << "one set ends one sleep";

    f.peer.write("x", 1);
    f.peer.waitForBytesWritten(kWaitCeilingMs);
    EXPECT_EQ(f.link->waitForInputOrWake(wake, minuteMs), ILink::Woken::Input);
    char byte = 0;
    // Being woken for input says only that the socket has something to read; the byte is then
    // waited for through the link before it is taken.
    ASSERT_TRUE(waitUntil([&] { return f.link->bytesAvailable() == 1; }));
    EXPECT_EQ(f.link->read(&byte, 1), 1);
    EXPECT_EQ(f.link->waitForInputOrWake(wake, 0), ILink::Woken::Timeout) << "every byte was read";

    // The thread may run before or after the sleep begins. Since a set is remembered, both orders
    // give the same answer.
    std::thread setter([&] { wake.set(); });
    EXPECT_EQ(f.link->waitForInputOrWake(wake, minuteMs), ILink::Woken::Wake) << "a set made during the sleep";
    setter.join();

    f.peer.disconnectFromHost();
    // A close is reported as input, the same as bytes, so a session has to look at the link to
    // tell the two apart.
    EXPECT_EQ(f.link->waitForInputOrWake(wake, minuteMs), ILink::Woken::Input) << "the client went away";
    f.link->abort();
    wake.set();
    EXPECT_EQ(f.link->waitForInputOrWake(wake, minuteMs), ILink::Woken::Wake) << "an aborted link still wakes";
}
