// The listening side of the Winsock stand-in: a dual-stack IPv6 listener, receive time-outs and a
// shutdown that wakes a blocked accept.
#include "winapi.h"

#include "tests/support/Ceiling.h"
#include "tests/winshim/support/PosixLoopback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>

namespace {

// Listens on [::] with IPv4 allowed; the port is read back with getsockname.
struct DualStackListener {
    SOCKET s = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    unsigned short port = 0;

    // Any failing step returns early with port still 0, which is how the tests tell a failed
    // listener from a working one.
    explicit DualStackListener(unsigned short wanted = 0)
    {
        // Winsock makes IPv6 sockets IPv6-only by default, so that option has to be cleared before
        // bind for IPv4 clients to get through.
        const DWORD off = 0, on = 1;
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(wanted);
        if (s == INVALID_SOCKET ||
            setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char *>(&off), sizeof(off)) != 0 ||
            setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on), sizeof(on)) != 0 ||
            bind(s, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0 || listen(s, 16) != 0)
            return;
        sockaddr_in6 local{};
        int length = sizeof(local);
        if (getsockname(s, reinterpret_cast<sockaddr *>(&local), &length) == 0 && local.sin6_family == AF_INET6)
            port = ntohs(local.sin6_port);
    }
    ~DualStackListener()
    {
        if (s != INVALID_SOCKET)
            closesocket(s);
    }
};

} // namespace

TEST(WinSockServerTest, ADualStackListenerTakesIPv4AndKeepsItsPortToItself)
{
    DualStackListener listener;
    ASSERT_NE(listener.port, 0);
    const int client = connectLoopback(listener.port);
    ASSERT_GE(client, 0);
    sockaddr_in6 peer{};
    int length = sizeof(peer);
    const SOCKET accepted = accept(listener.s, reinterpret_cast<sockaddr *>(&peer), &length);
    ASSERT_NE(accepted, INVALID_SOCKET);
    EXPECT_EQ(peer.sin6_family, AF_INET6);
    EXPECT_EQ(length, int(sizeof(sockaddr_in6)));
    // An IPv4 peer shows up on an IPv6 socket as a mapped address: ten zero bytes, two of 0xff,
    // then the four IPv4 bytes, here ::ffff:127.0.0.1.
    const BYTE mappedLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    EXPECT_EQ(std::memcmp(peer.sin6_addr.s6_addr, mappedLoopback, 16), 0);

    // The first listener is still open, so the constructor gives up on the taken port. The second
    // socket is closed only at the end of the test, so the error read below is still that of the
    // failed call.
    DualStackListener second(listener.port);
    EXPECT_EQ(second.port, 0);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
    closesocket(accepted);
    closeFd(client);
}

TEST(WinSockServerTest, AReceiveTimeOutIsInMillisecondsAndFailsAsTimedOut)
{
    DualStackListener listener;
    const int client = connectLoopback(listener.port);
    const SOCKET accepted = accept(listener.s, nullptr, nullptr);
    ASSERT_NE(accepted, INVALID_SOCKET);
    // Winsock takes this option as a DWORD of milliseconds, where POSIX takes a timeval.
    const DWORD ms = 150;
    ASSERT_EQ(setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&ms), sizeof(ms)), 0);
    char byte = 0;
    const auto start = std::chrono::steady_clock::now();
    // The client sends nothing, so the time-out is what ends this call.
    EXPECT_EQ(recv(accepted, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The floor sits 10 ms below the 150 ms set, so a slightly early wake-up still passes.
    EXPECT_GE(waited, std::chrono::milliseconds(140));
    // Only a time-out taken in the wrong unit would come near: 150 seconds.
    EXPECT_LT(waited, std::chrono::seconds(60));
    closesocket(accepted);
    closeFd(client);
}

TEST(WinSockServerTest, ShuttingTheListenerDownWakesABlockedAccept)
{
    DualStackListener listener;
    ASSERT_NE(listener.port, 0);
    // The async policy forces a real thread; a deferred task would not start until get(). The
    // future is declared after the listener it refers to, so it is destroyed first.
    auto accepted = std::async(std::launch::async, [&] { return accept(listener.s, nullptr, nullptr); });
    // No result after 100 ms shows that accept has not returned by itself before the shutdown.
    ASSERT_EQ(accepted.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    ASSERT_EQ(shutdown(listener.s, SD_BOTH), 0);
    ASSERT_EQ(accepted.wait_for(kWaitCeiling), std::future_status::ready);
    EXPECT_EQ(accepted.get(), INVALID_SOCKET);
}
