#include "tests/winshim/support/PosixLoopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

LoopbackFds makeLoopbackFds()
{
    LoopbackFds fds;
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    // The port in addr is 0, so bind picks a free one and getsockname writes it back into addr for
    // the connect below.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&addr), len) < 0 || listen(listener, 1) < 0
        || getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) < 0) {
        closeFd(listener);
        return fds;
    }
    fds.sender = socket(AF_INET, SOCK_STREAM, 0);
    // The kernel completes the connection from the listen backlog, so one thread can connect first
    // and accept afterwards.
    if (connect(fds.sender, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0)
        fds.receiver = accept(listener, nullptr, nullptr);
    closeFd(listener);
    return fds;
}

// Negative descriptors are skipped, so callers can pass one that was never opened.
void closeFd(int fd)
{
    if (fd >= 0)
        close(fd);
}

void resetAndClose(int fd)
{
    // Lingering switched on with a time of zero makes close drop the connection with a reset
    // rather than the usual orderly end.
    const linger none{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &none, sizeof(none));
    closeFd(fd);
}

long receiveSome(int fd, void *data, size_t n)
{
    return long(recv(fd, data, n, 0));
}

bool keepAliveSettings(int fd, int *on, int *idleSeconds, int *intervalSeconds)
{
    socklen_t len = sizeof(int);
    return getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, on, &len) == 0
           && getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, idleSeconds, &len) == 0
           && getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds, &len) == 0;
}

bool isNonBlocking(int fd)
{
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

int connectLoopback(unsigned short port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0)
        return fd;
    closeFd(fd);
    return -1;
}
