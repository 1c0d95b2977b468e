/*
 * Exercises the Winsock calls on connected sockets: non-blocking sends, polling, resets, error
 * codes, keep-alive and TCP figures. Each test makes its own loopback pair from plain Linux
 * sockets, so no connection is shared between tests. The calls under test mostly act on the
 * sending end, while the POSIX helpers drain or reset the receiving end and read back what the
 * options did to the real descriptor.
 */
#include "winapi.h"

#include "tests/support/Emulation.h"
#include "tests/winshim/support/PosixLoopback.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// A connected loopback pair, closed at the end of the test.
struct Pair {
    // Must stay declared before sender, because members are initialised in declaration order and
    // sender is made from it.
    LoopbackFds fds = makeLoopbackFds();
    // The same descriptor under its Winsock type, not a duplicate, so the destructor closes it
    // only once, through fds.
    SOCKET sender = SOCKET(fds.sender);
    ~Pair()
    {
        closeFd(fds.sender);
        closeFd(fds.receiver);
    }
};

// A failed ASSERT returns from this helper only; the calling test carries on.
void setNonBlocking(SOCKET s, bool on)
{
    ULONG value = on ? 1 : 0;
    ASSERT_EQ(ioctlsocket(s, FIONBIO, &value), 0);
}

// Sends until the socket would block; the count sent.
long fillSendBuffer(SOCKET s)
{
    std::vector<char> chunk(65536, 'x');
    long total = 0;
    for (;;) {
        const int r = send(s, chunk.data(), int(chunk.size()), 0);
        // A full buffer is the expected end. Any other error gives -1, which fails the caller's
        // check that something was sent.
        if (r < 0)
            return WSAGetLastError() == WSAEWOULDBLOCK ? total : -1;
        // A send may take only part of the chunk, so the count adds up what was accepted, not what
        // was offered.
        total += r;
    }
}

} // namespace

TEST(WinSockTest, AFullSocketWouldBlockAndPollsWritableOnceDrained)
{
    Pair p;
    ASSERT_GE(p.fds.receiver, 0);
    setNonBlocking(p.sender, true);
    EXPECT_TRUE(isNonBlocking(p.fds.sender));
    const long sent = fillSendBuffer(p.sender);
    ASSERT_GT(sent, 0);

    WSAPOLLFD fd{p.sender, POLLWRNORM, 0};
    // Nobody has read yet, so the buffer is still full and the poll runs out its 20 ms with no
    // events.
    EXPECT_EQ(WSAPoll(&fd, 1, 20), 0);
    EXPECT_EQ(fd.revents, 0);

    std::vector<char> sink(1 << 16);
    long drained = 0;
    // The receiver blocks, so each call waits for bytes still on their way; the loop ends once
    // everything sent has been read.
    while (drained < sent)
        drained += receiveSome(p.fds.receiver, sink.data(), sink.size());
    EXPECT_EQ(WSAPoll(&fd, 1, 10000), 1);
    EXPECT_EQ(fd.revents, POLLWRNORM);
    setNonBlocking(p.sender, false);
    EXPECT_FALSE(isNonBlocking(p.fds.sender));
}

TEST(WinSockTest, PollsReadableOnceBytesArrive)
{
    Pair p;
    ASSERT_GE(p.fds.receiver, 0);
    WSAPOLLFD fd{SOCKET(p.fds.receiver), POLLRDNORM, 0};
    EXPECT_EQ(WSAPoll(&fd, 1, 20), 0);
    EXPECT_EQ(fd.revents, 0);
    ASSERT_EQ(send(p.sender, "x", 1, 0), 1);
    // The 10 seconds are only an upper limit; the poll returns as soon as the byte is there.
    EXPECT_EQ(WSAPoll(&fd, 1, 10000), 1);
    EXPECT_EQ(fd.revents, POLLRDNORM);
}

TEST(WinSockTest, SendingToAResetPeerFailsWithoutASignal)
{
    Pair p;
    ASSERT_GE(p.fds.receiver, 0);
    ASSERT_EQ(send(p.sender, "hello", 5, 0), 5);
    resetAndClose(p.fds.receiver);
    // Already closed, so the destructor must not close that number again: it could belong to
    // another descriptor by then.
    p.fds.receiver = -1;
    int r = 0;
    // The reset may not be noticed by the first send, so up to 100 are tried, stopping at the
    // first failure. A SIGPIPE raised on the way would by default end the whole test process.
    for (int i = 0; i < 100 && r >= 0; ++i)
        r = send(p.sender, "again", 5, 0);
    EXPECT_EQ(r, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

TEST(WinSockTest, ReportsFailuresAsWinsockCodes)
{
    Pair p;
    char value[4];
    int length = 4;
    ULONG on = 1;
    DWORD version1 = 1;
    DWORD version0 = 0;
    TCP_INFO_v0 info{};
    DWORD returned = 0;
    // One row per failure: the label for the trace, the call, and the code it must leave. The
    // lambdas refer to the locals above, which therefore have to outlive the loop.
    struct Case {
        const char *what;
        std::function<int()> call;
        int error;
    } cases[] = {
        {"send on no socket", [&] { return send(SOCKET(1000000), "x", 1, 0); }, WSAENOTSOCK},
        {"send with flags", [&] { return send(p.sender, "x", 1, 1); }, WSAEOPNOTSUPP},
        {"unknown option", [&] { return getsockopt(p.sender, SOL_SOCKET, 0x1002, value, &length); }, WSAENOPROTOOPT},
        {"unknown ioctl", [&] { return ioctlsocket(p.sender, 0x1234, &on); }, WSAEINVAL},
        {"tcp info version 1",
         [&] {
             return WSAIoctl(p.sender, SIO_TCP_INFO, &version1, sizeof(DWORD), &info, sizeof(info), &returned,
                             nullptr, nullptr);
         },
         WSAEINVAL},
        {"tcp info short output",
         [&] { return WSAIoctl(p.sender, SIO_TCP_INFO, &version0, sizeof(DWORD), &info, 40, &returned, nullptr, nullptr); },
         WSAEFAULT},
        {"keep-alive without values",
         [&] { return WSAIoctl(p.sender, SIO_KEEPALIVE_VALS, nullptr, 0, nullptr, 0, &returned, nullptr, nullptr); },
         WSAEFAULT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared first, so that a code left by the previous row cannot pass for this one's.
        WSASetLastError(0);
        EXPECT_EQ(c.call(), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), c.error);
    }
}

TEST(WinSockTest, SetsKeepAliveTimingAndReportsTcpFigures)
{
    Pair p;
    ASSERT_GE(p.fds.receiver, 0);
    // Keep-alive on, with idle time and interval in milliseconds; Linux keeps them in seconds, so
    // 30000 and 10000 read back as 30 and 10.
    tcp_keepalive values{1, 30000, 10000};
    DWORD returned = 99;
    ASSERT_EQ(WSAIoctl(p.sender, SIO_KEEPALIVE_VALS, &values, sizeof(values), nullptr, 0, &returned, nullptr, nullptr), 0);
    int on = 0;
    int idle = 0;
    int interval = 0;
    ASSERT_TRUE(keepAliveSettings(p.fds.sender, &on, &idle, &interval));
    EXPECT_EQ(on, 1);
    EXPECT_EQ(idle, 30);
    EXPECT_EQ(interval, 10);

    std::vector<char> bytes(16384 * 12, 'y');
    std::vector<char> sink(1 << 16);
    long received = 0;
    for (size_t sent = 0; sent < bytes.size();) {
        const int r = send(p.sender, bytes.data() + sent, 16384, 0);
        ASSERT_GT(r, 0);
        sent += size_t(r);
        // Reading up to the sent count after each send keeps the buffers from filling, which would
        // block the sender in this single thread.
        while (received < long(sent))
            received += receiveSome(p.fds.receiver, sink.data(), sink.size());
    }

    int sendBuffer = 0;
    int length = sizeof(sendBuffer);
    ASSERT_EQ(getsockopt(p.sender, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char *>(&sendBuffer), &length), 0);
    EXPECT_GT(sendBuffer, 0);
    EXPECT_EQ(length, int(sizeof(int)));

    // The checks above do not need TCP_INFO, so they still run under emulation.
    SKIP_UNDER_EMULATION("qemu-user does not pass TCP_INFO through, so the TCP figures are not there");
    DWORD version = 0;
    TCP_INFO_v0 info{};
    ASSERT_EQ(WSAIoctl(p.sender, SIO_TCP_INFO, &version, sizeof(version), &info, sizeof(info), &returned, nullptr,
                       nullptr),
              0);
    EXPECT_EQ(returned, sizeof(TCP_INFO_v0));
    EXPECT_EQ(info.State, TCPSTATE_ESTABLISHED);
    EXPECT_GT(info.Mss, 0u);
    EXPECT_GT(info.RttUs, 0u);
    EXPECT_GT(info.Cwnd, info.Mss);
    // At least the 12 * 16384 = 196608 bytes of payload; a lower bound, so retransmitted bytes may
    // be counted too.
    EXPECT_GE(info.BytesOut, bytes.size());
    EXPECT_LE(info.BytesRetrans, info.BytesOut);
}
