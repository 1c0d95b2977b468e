/*
 * Exchanges text lines with a local TCP server and can occupy a port. TraceClient sends bytes as
 * given and splits what it receives at newlines, keeping the surplus in pending for the next
 * readLine(). PortBlocker holds a listening socket for its lifetime.
 */
#include "core/support/TraceClient.h"
#include "tests/support/Ceiling.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Vymora {

namespace {

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

TraceClient::TraceClient(uint16_t port, int receiveBuffer)
{
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connecting, because the receive window is negotiated while the connection is
    // made.
    if (fd >= 0 && receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    const sockaddr_in a = loopback(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a)) != 0) {
        ::close(fd);
        fd = -1;
    }
}

TraceClient::~TraceClient()
{
    if (fd >= 0)
        ::close(fd);
}

bool TraceClient::send(const std::string &bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

// A full send buffer gives false at once instead of blocking; part of the bytes may still have
// gone out.
bool TraceClient::sendWithoutWaiting(const std::string &bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(bytes.size());
}

// After receiving "a\nb" it returns "a" and keeps "b". An empty result can mean a blank line, a
// time-out or a closed connection.
std::string TraceClient::readLine()
{
    for (;;) {
        const size_t end = pending.find('\n');
        if (end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return line;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kWaitCeilingMs) <= 0)
            return {};
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0)
            return {};
        pending.append(chunk, size_t(n));
    }
}

PortBlocker::PortBlocker()
{
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t length = sizeof(a);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a)) != 0 || ::listen(fd, 1) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
        return;
    // Binding to port 0 let the system choose, so the real number comes from getsockname().
    boundPort = ntohs(a.sin_port);
}

PortBlocker::~PortBlocker()
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace Vymora
