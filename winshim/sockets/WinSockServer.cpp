/*
 * Implements the Winsock calls of a small TCP server, along with socket creation, byte-order swaps
 * and startup. A server goes through socket, setsockopt, bind, listen and accept, then uses recv,
 * shutdown and closesocket on the accepted connection. Each call converts the SOCKET to a
 * descriptor, lets a posix function do the work and, on failure, translates errno into the last
 * error. Addresses cross that border as an EndPoint or as host-order numbers, and are rebuilt in
 * the Winsock layout for the caller.
 */
#include "winshim/sockets/WinSockServer.h"
#include "winshim/sockets/PosixRoute.h"
#include "winshim/sockets/WinSockRoute.h"

#include "winshim/sockets/PosixServer.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace posix = winshim::posix;

namespace {

int errorOf(int err)
{
    switch (err) {
    case EINTR: return WSAEINTR;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case EAGAIN: return WSAEWOULDBLOCK;
    case ENOTCONN: return WSAENOTCONN;
    // Running out of descriptors, in the process or in the whole system, is reported like a lack
    // of memory.
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    default: return WSAEINVAL;
    }
}

int failed()
{
    WSASetLastError(errorOf(errno));
    return SOCKET_ERROR;
}

int fd(SOCKET s)
{
    // Without this check, a value above the int range could be cut down to the number of an
    // unrelated open descriptor. With -1, the system call fails and the caller gets WSAENOTSOCK.
    return s > SOCKET(INT_MAX) ? -1 : int(s);
}

bool isIpv4(const sockaddr *name, int length)
{
    return name && length >= int(sizeof(sockaddr_in)) && name->sa_family == AF_INET;
}

bool isIpv6(const sockaddr *name, int length)
{
    return name && length >= int(sizeof(sockaddr_in6)) && name->sa_family == AF_INET6;
}

void fillIpv4(sockaddr *name, int *length, const posix::EndPoint &end)
{
    // Missing or undersized storage is skipped without an error and the length is left alone. The
    // caller's accept or getsockname still succeeds, so passing null is a way to say that the
    // address is not wanted.
    if (!name || !length || *length < int(sizeof(sockaddr_in)))
        return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(end.ipv4);
    a.sin_port = htons(end.port);
    std::memcpy(name, &a, sizeof(a));
    *length = sizeof(a);
}

void fillIpv6(sockaddr *name, int *length, const posix::EndPoint &end)
{
    if (!name || !length || *length < int(sizeof(sockaddr_in6)))
        return;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    std::memcpy(a.sin6_addr.s6_addr, end.ipv6Address, 16);
    a.sin6_port = htons(end.port);
    std::memcpy(name, &a, sizeof(a));
    *length = sizeof(a);
}

void fillEndPoint(sockaddr *name, int *length, const posix::EndPoint &end)
{
    if (end.ipv6)
        fillIpv6(name, length, end);
    else
        fillIpv4(name, length, end);
}

// Reads four bytes from optval, so the caller must have checked its size first. The result follows
// the posix convention, 0 or -1 with errno set, even when no system call was made.
int setOption(int s, int level, int optname, const char *optval)
{
    DWORD value = 0;
    std::memcpy(&value, optval, sizeof(value));
    const bool on = value != 0;
    if (level == SOL_SOCKET && optname == SO_REUSEADDR)
        return posix::setReuseAddress(s, on);
    // Linux never lets a second socket listen on a port in use; its address reuse only allows a bind
    // while connections of an earlier listener linger, which Windows allows here as well.
    if (level == SOL_SOCKET && optname == SO_EXCLUSIVEADDRUSE)
        return posix::setReuseAddress(s, on);
    if (level == SOL_SOCKET && optname == SO_KEEPALIVE)
        return posix::setKeepAliveFlag(s, on);
    // Here the number itself counts, as milliseconds; the other options only ask whether it is
    // zero.
    if (level == SOL_SOCKET && optname == SO_RCVTIMEO)
        return posix::setReceiveTimeout(s, value);
    if (level == IPPROTO_TCP && optname == TCP_NODELAY)
        return posix::setNoDelay(s, on);
    if (level == IPPROTO_IPV6 && optname == IPV6_V6ONLY)
        return posix::setV6Only(s, on);
    // Setting errno by hand lets setsockopt tell an unknown option from a failed system call.
    errno = ENOPROTOOPT;
    return -1;
}

} // namespace

// All zeros is the IPv6 wildcard: binding to it accepts connections on every local address.
const in6_addr in6addr_any = {};

int WSAAPI WSAStartup(WORD versionRequested, LPWSADATA data)
{
    // The error is the return value itself, not SOCKET_ERROR with a stored code.
    if (!data)
        return WSAEFAULT;
    std::memset(data, 0, sizeof(*data));
    // Whatever version is requested is echoed back as accepted, while the highest one offered is
    // fixed at 2.2.
    data->wVersion = versionRequested;
    data->wHighVersion = MAKEWORD(2, 2);
    std::strcpy(data->szDescription, "WinSock 2.0");
    std::strcpy(data->szSystemStatus, "Running");
    return 0;
}

int WSAAPI WSACleanup()
{
    // Startup keeps no state or count, so there is nothing to release and open sockets are not
    // affected.
    return 0;
}

unsigned short WSAAPI htons(unsigned short host)
{
    // The shift to the left happens in int, and the cast drops what passes bit 15: port 80,
    // 0x0050, becomes 0x5000.
    return static_cast<unsigned short>((host >> 8) | (host << 8));
}

unsigned short WSAAPI ntohs(unsigned short net)
{
    return htons(net);
}

ULONG WSAAPI htonl(ULONG host)
{
    return ((host & 0xFFu) << 24) | ((host & 0xFF00u) << 8) | ((host >> 8) & 0xFF00u) | (host >> 24);
}

SOCKET WSAAPI socket(int af, int type, int protocol)
{
    const bool stream = type == SOCK_STREAM && (protocol == 0 || protocol == IPPROTO_TCP);
    const bool datagram = type == SOCK_DGRAM && (protocol == 0 || protocol == IPPROTO_UDP);
    // Protocol 0 means the usual one for the type. Datagram sockets exist for IPv4 only, so
    // AF_INET6 with SOCK_DGRAM is refused here.
    if ((af != AF_INET && af != AF_INET6) || (!stream && !datagram) || (af == AF_INET6 && !stream)) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    const int s = !stream ? posix::udpSocket() : af == AF_INET6 ? posix::tcp6Socket() : posix::tcpSocket();
    if (s < 0) {
        failed();
        return INVALID_SOCKET;
    }
    return SOCKET(s);
}

int WSAAPI setsockopt(SOCKET s, int level, int optname, const char *optval, int optlen)
{
    if (!optval || optlen < int(sizeof(BOOL))) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    if (setOption(fd(s), level, optname, optval) == 0)
        return 0;
    // The general translation has no entry for ENOPROTOOPT and would report WSAEINVAL, so this
    // code is picked out first.
    if (errno == ENOPROTOOPT) {
        WSASetLastError(WSAENOPROTOOPT);
        return SOCKET_ERROR;
    }
    return failed();
}

int WSAAPI bind(SOCKET s, const sockaddr *name, int namelen)
{
    if (isIpv6(name, namelen)) {
        sockaddr_in6 a;
        std::memcpy(&a, name, sizeof(a));
        return posix::bindIpv6(fd(s), a.sin6_addr.s6_addr, ntohs(a.sin6_port)) < 0 ? failed() : 0;
    }
    // A null name, one too short for its family and an unknown family all end here, before any
    // field of the full structure is read.
    if (!isIpv4(name, namelen)) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    sockaddr_in a;
    std::memcpy(&a, name, sizeof(a));
    // The address is converted with htonl because the swap is the same in both directions.
    return posix::bindIpv4(fd(s), htonl(a.sin_addr.s_addr), ntohs(a.sin_port)) < 0 ? failed() : 0;
}

int WSAAPI listen(SOCKET s, int backlog)
{
    return posix::listenOn(fd(s), backlog) < 0 ? failed() : 0;
}

SOCKET WSAAPI accept(SOCKET s, sockaddr *addr, int *addrlen)
{
    posix::EndPoint peer;
    const int client = posix::acceptPeer(fd(s), &peer);
    if (client < 0) {
        failed();
        return INVALID_SOCKET;
    }
    // The address is filled in only after a connection exists, so a failed accept leaves the
    // caller's storage as it was.
    fillEndPoint(addr, addrlen, peer);
    return SOCKET(client);
}

int WSAAPI getsockname(SOCKET s, sockaddr *name, int *namelen)
{
    posix::EndPoint local;
    if (posix::localEndPoint(fd(s), &local) < 0)
        return failed();
    fillEndPoint(name, namelen, local);
    return 0;
}

int WSAAPI recv(SOCKET s, char *buf, int len, int)
{
    // A negative length is passed on as 0, since converting it to unsigned would claim a huge
    // buffer. For a non-zero length, a result of 0 means that the peer has closed its sending
    // side.
    const long n = posix::receive(fd(s), buf, len > 0 ? static_cast<unsigned long>(len) : 0);
    if (n >= 0)
        return int(n);
    // Must run while errno still belongs to the receive. EAGAIN on a blocking socket means that
    // the receive time-out expired and becomes WSAETIMEDOUT, while a non-blocking socket falls
    // through to WSAEWOULDBLOCK.
    if (posix::receiveTimedOut(fd(s), errno)) {
        WSASetLastError(WSAETIMEDOUT);
        return SOCKET_ERROR;
    }
    return failed();
}

int WSAAPI shutdown(SOCKET s, int how)
{
    return posix::shutdownSocket(fd(s), how) < 0 ? failed() : 0;
}

int WSAAPI closesocket(SOCKET s)
{
    return posix::closeSocket(fd(s)) < 0 ? failed() : 0;
}
