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
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case EAGAIN: return WSAEWOULDBLOCK;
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
    return s > SOCKET(INT_MAX) ? -1 : int(s);
}

bool isIpv4(const sockaddr *name, int length)
{
    return name && length >= int(sizeof(sockaddr_in)) && name->sa_family == AF_INET;
}

void fillIpv4(sockaddr *name, int *length, uint32_t address, uint16_t port)
{
    if (!name || !length || *length < int(sizeof(sockaddr_in)))
        return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    std::memcpy(name, &a, sizeof(a));
    *length = sizeof(a);
}

} // namespace

int WSAAPI WSAStartup(WORD versionRequested, LPWSADATA data)
{
    if (!data)
        return WSAEFAULT;
    std::memset(data, 0, sizeof(*data));
    data->wVersion = versionRequested;
    data->wHighVersion = MAKEWORD(2, 2);
    std::strcpy(data->szDescription, "WinSock 2.0");
    std::strcpy(data->szSystemStatus, "Running");
    return 0;
}

int WSAAPI WSACleanup()
{
    return 0;
}

unsigned short WSAAPI htons(unsigned short host)
{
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
    if (af != AF_INET || (!stream && !datagram)) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    const int s = stream ? posix::tcpSocket() : posix::udpSocket();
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
    BOOL on = FALSE;
    std::memcpy(&on, optval, sizeof(on));
    int r;
    if (level == SOL_SOCKET && optname == SO_REUSEADDR)
        r = posix::setReuseAddress(fd(s), on != FALSE);
    else if (level == IPPROTO_TCP && optname == TCP_NODELAY)
        r = posix::setNoDelay(fd(s), on != FALSE);
    else {
        WSASetLastError(WSAENOPROTOOPT);
        return SOCKET_ERROR;
    }
    return r < 0 ? failed() : 0;
}

int WSAAPI bind(SOCKET s, const sockaddr *name, int namelen)
{
    if (!isIpv4(name, namelen)) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    sockaddr_in a;
    std::memcpy(&a, name, sizeof(a));
    return posix::bindIpv4(fd(s), htonl(a.sin_addr.s_addr), ntohs(a.sin_port)) < 0 ? failed() : 0;
}

int WSAAPI listen(SOCKET s, int backlog)
{
    return posix::listenOn(fd(s), backlog) < 0 ? failed() : 0;
}

SOCKET WSAAPI accept(SOCKET s, sockaddr *addr, int *addrlen)
{
    uint32_t address = 0;
    uint16_t port = 0;
    const int client = posix::acceptIpv4(fd(s), &address, &port);
    if (client < 0) {
        failed();
        return INVALID_SOCKET;
    }
    fillIpv4(addr, addrlen, address, port);
    return SOCKET(client);
}

int WSAAPI getsockname(SOCKET s, sockaddr *name, int *namelen)
{
    uint32_t address = 0;
    uint16_t port = 0;
    if (posix::localIpv4(fd(s), &address, &port) < 0)
        return failed();
    fillIpv4(name, namelen, address, port);
    return 0;
}

int WSAAPI recv(SOCKET s, char *buf, int len, int)
{
    const long n = posix::receive(fd(s), buf, len > 0 ? static_cast<unsigned long>(len) : 0);
    return n < 0 ? failed() : int(n);
}

int WSAAPI closesocket(SOCKET s)
{
    return posix::closeSocket(fd(s)) < 0 ? failed() : 0;
}
