/*
 * Provides Winsock connect and the IPv4 text conversions on top of the posix route functions.
 * Winsock structures hold network byte order while those functions take host order, so each call
 * swaps on the way in or out. Failures are recorded through WSASetLastError.
 */
#include "winshim/sockets/WinSockRoute.h"

#include "winshim/sockets/PosixRoute.h"

#include <cerrno>
#include <cstring>

namespace {

int fail(int error)
{
    WSASetLastError(error);
    return SOCKET_ERROR;
}

int failFromErrno()
{
    switch (errno) {
    case ENETUNREACH:
    case EHOSTUNREACH:
        return fail(10051); // WSAENETUNREACH
    case EBADF:
    case ENOTSOCK:
        return fail(WSAENOTSOCK);
    default:
        return fail(WSAEINVAL);
    }
}

} // namespace

int WSAAPI connect(SOCKET s, const sockaddr *name, int namelen)
{
    if (!name || namelen < int(sizeof(sockaddr_in)) || name->sa_family != AF_INET)
        return fail(WSAEFAULT);
    sockaddr_in a;
    std::memcpy(&a, name, sizeof(a));
    // Swapping four bytes is its own inverse, so htonl also turns a network-order address into
    // host order.
    if (winshim::posix::connectIpv4(int(s), htonl(a.sin_addr.s_addr), ntohs(a.sin_port)) < 0)
        return failFromErrno();
    return 0;
}

int WSAAPI inet_pton(int family, PCSTR text, void *address)
{
    if (family != AF_INET || !text || !address) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return -1;
    }
    uint32_t host = 0;
    // Text that does not parse leaves both the output and the last error untouched.
    if (winshim::posix::parseIpv4(text, &host) != 1)
        return 0;
    const ULONG net = htonl(host);
    std::memcpy(address, &net, sizeof(net));
    return 1;
}

PCSTR WSAAPI inet_ntop(int family, const void *address, PSTR text, size_t size)
{
    if (family != AF_INET || !address || !text) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return nullptr;
    }
    ULONG net = 0;
    std::memcpy(&net, address, sizeof(net));
    if (!winshim::posix::formatIpv4(htonl(net), text, size)) {
        WSASetLastError(WSAEFAULT);
        return nullptr;
    }
    return text;
}
