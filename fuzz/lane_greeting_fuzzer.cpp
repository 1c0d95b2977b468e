// The tile lanes' greeting: connections to the lane port on loopback, one after another, each saying
// what the input gives it and then closing its sending side. One token is expected, so that greetings
// quoting it reach a delivery. Input: a count byte per connection, then that many bytes.
#include "server/core/link/LaneServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using Vymora::LaneServer;

namespace {

constexpr uint64_t kExpectedToken = 0x1122334455667788u;
constexpr int kMostConnections = 8;
// The server answers every connection at once: it closes it, or hands it to the delivery, which
// closes it. A wait this long means it did neither. Every blocking call here may be cut short by
// libFuzzer's timer signal (EINTR) and is then taken up again.
constexpr int kAnswerWaitMs = 10000;

uint16_t lanePort = 0;

void deliver(int socket, uint8_t)
{
    ::close(socket);
}

// A connect that the signal cut short goes on by itself: true once it has succeeded.
bool connectGoesOn(int s)
{
    if (errno != EINTR)
        return false;
    pollfd p{s, POLLOUT, 0};
    while (::poll(&p, 1, kAnswerWaitMs) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

int connectToLanes()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(lanePort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 && !connectGoesOn(s)) {
        ::close(s);
        return -1;
    }
    return s;
}

// Reads until the server has closed its side; aborts when it never does.
void awaitClose(int s)
{
    char sink[256];
    for (;;) {
        pollfd p{s, POLLIN, 0};
        const int ready = ::poll(&p, 1, kAnswerWaitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready != 1) {
            std::fprintf(stderr, "lane greeting fuzz: the lane server left a connection hanging\n");
            std::abort();
        }
        const ssize_t got = ::recv(s, sink, sizeof sink, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
    }
}

void greetOnce(const uint8_t *bytes, size_t count)
{
    const int s = connectToLanes();
    if (s < 0) {
        std::fprintf(stderr, "lane greeting fuzz: cannot connect to the lane port: %s\n", std::strerror(errno));
        std::abort();
    }
    while (count > 0 && ::send(s, bytes, count, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    ::shutdown(s, SHUT_WR);
    awaitClose(s);
    // Closed by a reset: an orderly close would leave the port waiting out its TIME_WAIT, and a long
    // run would use up the loopback's ports.
    const linger abortive{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(s);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    lanePort = LaneServer::instance().listen(0);
    if (lanePort == 0) {
        std::fprintf(stderr, "lane greeting fuzz: the lane server would not listen\n");
        std::abort();
    }
    LaneServer::instance().expect(kExpectedToken, deliver);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t at = 0;
    for (int i = 0; i < kMostConnections && at < size; ++i) {
        const size_t count = std::min<size_t>(data[at], size - at - 1);
        greetOnce(data + at + 1, count);
        at += 1 + count;
    }
    return 0;
}
