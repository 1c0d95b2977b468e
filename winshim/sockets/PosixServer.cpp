#include "winshim/sockets/PosixServer.h"

#include <arpa/inet.h>
#include <cerrno>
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

void splitAddress(const sockaddr_in &a, uint32_t *address, uint16_t *port)
{
    if (address)
        *address = ntohl(a.sin_addr.s_addr);
    if (port)
        *port = ntohs(a.sin_port);
}

} // namespace

int tcpSocket()
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

int setReuseAddress(int fd, bool on)
{
    return setFlag(fd, SOL_SOCKET, SO_REUSEADDR, on);
}

int setNoDelay(int fd, bool on)
{
    return setFlag(fd, IPPROTO_TCP, TCP_NODELAY, on);
}

int bindIpv4(int fd, uint32_t address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return ::bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a));
}

int listenOn(int fd, int backlog)
{
    return ::listen(fd, backlog);
}

int acceptIpv4(int fd, uint32_t *address, uint16_t *port)
{
    sockaddr_in a{};
    socklen_t length = sizeof(a);
    int client;
    do {
        client = ::accept4(fd, reinterpret_cast<sockaddr *>(&a), &length, SOCK_CLOEXEC);
    } while (client < 0 && errno == EINTR);
    if (client >= 0)
        splitAddress(a, address, port);
    return client;
}

int localIpv4(int fd, uint32_t *address, uint16_t *port)
{
    sockaddr_in a{};
    socklen_t length = sizeof(a);
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
        return -1;
    splitAddress(a, address, port);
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

int closeSocket(int fd)
{
    return ::close(fd);
}

} // namespace winshim::posix
