/*
 * Makes the Linux calls behind IPv4 route lookup and address text, holding addresses and ports in
 * host byte order and swapping them only at the system call.
 */
#include "winshim/sockets/PosixRoute.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace winshim::posix {

int udpSocket()
{
    return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
}

int connectIpv4(int fd, uint32_t address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return ::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a));
}

int parseIpv4(const char *text, uint32_t *address)
{
    in_addr a{};
    const int parsed = ::inet_pton(AF_INET, text, &a);
    // The caller's address is written only for valid text, so check for 1 before reading it.
    if (parsed == 1)
        *address = ntohl(a.s_addr);
    return parsed;
}

bool formatIpv4(uint32_t address, char *text, size_t size)
{
    in_addr a{};
    a.s_addr = htonl(address);
    return ::inet_ntop(AF_INET, &a, text, socklen_t(size)) != nullptr;
}

} // namespace winshim::posix
