/*
 * Wraps the Linux calls a small TCP server needs, from creating a socket and setting its options
 * through bind, listen and accept to receive and close. Failures are left in errno for the caller
 * to translate, so errno has to be read before another call can change it. Accept and the local
 * address query both pass the kernel's address through one splitter, which turns it into an
 * EndPoint that covers either family.
 */
#include "winshim/sockets/PosixServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace winshim::posix {

namespace {

int setFlag(int fd, int level, int option, bool on)
{
    const int value = on ? 1 : 0;
    return setsockopt(fd, level, option, &value, sizeof(value));
}

void splitAddress(const sockaddr_storage &storage, EndPoint *end)
{
    if (!end)
        return;
    *end = EndPoint{};
    // The family the kernel wrote decides the layout. Anything but IPv6 is read as IPv4, which
    // fits the two families the sockets here are created with.
    if (storage.ss_family == AF_INET6) {
        sockaddr_in6 a;
        std::memcpy(&a, &storage, sizeof(a));
        end->ipv6 = true;
        std::memcpy(end->ipv6Address, &a.sin6_addr, 16);
        end->port = ntohs(a.sin6_port);
        return;
    }
    sockaddr_in a;
    std::memcpy(&a, &storage, sizeof(a));
    end->ipv4 = ntohl(a.sin_addr.s_addr);
    end->port = ntohs(a.sin_port);
}

} // namespace

int tcpSocket()
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

int tcp6Socket()
{
    return ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

int setReuseAddress(int fd, bool on)
{
    return setFlag(fd, SOL_SOCKET, SO_REUSEADDR, on);
}

int setNoDelay(int fd, bool on)
{
    return setFlag(fd, IPPROTO_TCP, TCP_NODELAY, on);
}

int setV6Only(int fd, bool on)
{
    return setFlag(fd, IPPROTO_IPV6, IPV6_V6ONLY, on);
}

int setKeepAliveFlag(int fd, bool on)
{
    return setFlag(fd, SOL_SOCKET, SO_KEEPALIVE, on);
}

int setReceiveTimeout(int fd, unsigned milliseconds)
{
    timeval t{};
    t.tv_sec = time_t(milliseconds / 1000);
    // The remainder must stay below one second, as Linux refuses a larger tv_usec: 1500 ms becomes
    // 1 s and 500000 us.
    t.tv_usec = suseconds_t(milliseconds % 1000) * 1000;
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof(t));
}

int bindIpv4(int fd, uint32_t address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return ::bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a));
}

int bindIpv6(int fd, const uint8_t *address, uint16_t port)
{
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    std::memcpy(&a.sin6_addr, address, 16);
    a.sin6_port = htons(port);
    return ::bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a));
}

int listenOn(int fd, int backlog)
{
    return ::listen(fd, backlog);
}

int acceptPeer(int fd, EndPoint *peer)
{
    sockaddr_storage a{};
    socklen_t length = sizeof(a);
    int client;
    do {
        client = ::accept4(fd, reinterpret_cast<sockaddr *>(&a), &length, SOCK_CLOEXEC);
    } while (client < 0 && errno == EINTR);
    if (client >= 0)
        splitAddress(a, peer);
    return client;
}

int localEndPoint(int fd, EndPoint *local)
{
    sockaddr_storage a{};
    socklen_t length = sizeof(a);
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
        return -1;
    splitAddress(a, local);
    return 0;
}

long receive(int fd, void *buffer, unsigned long size)
{
    long n;
    do {
        n = ::recv(fd, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

bool receiveTimedOut(int fd, int err)
{
    if (err != EAGAIN && err != EWOULDBLOCK)
        return false;
    // An expired time-out and an empty non-blocking socket both give EAGAIN, so the descriptor's
    // mode tells them apart: only a blocking receive can have run out of time.
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

int shutdownSocket(int fd, int how)
{
    // The range check has to precede the lookup: 1 selects SHUT_WR, while 3 fails with EINVAL
    // before the table is read.
    static const int linuxHow[] = {SHUT_RD, SHUT_WR, SHUT_RDWR};
    if (how < 0 || how > 2) {
        errno = EINVAL;
        return -1;
    }
    return ::shutdown(fd, linuxHow[how]);
}

int closeSocket(int fd)
{
    return ::close(fd);
}

} // namespace winshim::posix
