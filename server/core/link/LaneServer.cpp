/*
 * Runs one accept thread that polls the listening socket together with the connections still
 * sending their greeting, and passes a greeted socket to the callback registered for its token, or
 * drops it when there is none. listen() opens the port and starts the thread; expect() and
 * forget() change the token map under the mutex that deliver() also holds. The list of greetings
 * lives on the accept thread's stack and needs no lock.
 */
#include "server/core/link/LaneServer.h"

#include "server/base/Log.h"
#include "winapi.h"

#include <algorithm>
#include <string>

namespace Vymora {

namespace {

constexpr int kBacklog = 16;
// The accept thread looks at the stop flag at least this often.
constexpr int kPollStepMs = 100;

uint64_t littleEndian64(const uint8_t *p)
{
    // Starts at the highest byte, so p[0] ends up lowest whatever the host's byte order: 01 02
    // followed by zeros gives 0x0201.
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

} // namespace

LaneServer &LaneServer::instance()
{
    static LaneServer server;
    return server;
}

LaneServer::~LaneServer()
{
    // The listening socket is closed only after the accept thread has been joined.
    SocketOwner closing;
    {
        // The lock ends with this scope, before the join: the accept thread may be waiting for it
        // in deliver(), and joining while holding it would deadlock.
        std::lock_guard<std::mutex> lock(mutex);
        stopping.store(true);
        closing.reset(SocketHandle(std::exchange(listener, -1)));
    }
    if (closing)
        shutdown(SOCKET(closing.get()), SD_BOTH);
    if (acceptThread.joinable())
        acceptThread.join();
    closing.reset();
    std::lock_guard<std::mutex> lock(mutex);
    waiting.clear();
}

uint16_t LaneServer::listen(uint16_t hint)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A nonzero port doubles as the mark that the thread runs; it is set only on success, so a
    // failed call can be repeated.
    if (port != 0)
        return port;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return 0;
    SocketOwner socket;
    if (hint != 0) {
        socket.reset(SocketHandle(open(hint)));
        if (!socket)
            logErr("[LaneServer] port " + std::to_string(hint) +
                   " is taken; asking for any free port. A firewall that allows only the known lane port will "
                   "block the tiles.");
    }
    if (!socket)
        socket.reset(SocketHandle(open(0)));
    if (!socket) {
        logErr("[LaneServer] cannot listen - tiles will stay on the one connection");
        return 0;
    }
    // After a bind to port 0 only the socket itself knows which port the system chose.
    sockaddr_in6 local{};
    int length = sizeof(local);
    if (getsockname(SOCKET(socket.get()), reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return 0;
    listener = int(socket.release());
    port = ntohs(local.sin6_port);
    acceptThread = std::thread(&LaneServer::acceptLoop, this, listener);
    return port;
}

int LaneServer::open(uint16_t port)
{
    SocketOwner owner(socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
    if (!owner)
        return -1;
    const SOCKET s = owner.get();
    const DWORD off = 0, on = 1;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    // IPV6_V6ONLY has to be cleared before bind for IPv4 clients to be accepted too.
    const bool ok =
        setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char *>(&off), sizeof(off)) == 0 &&
        setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on), sizeof(on)) == 0 &&
        bind(s, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0 && ::listen(s, kBacklog) == 0;
    if (!ok)
        return -1;
    return int(owner.release());
}

void LaneServer::expect(uint64_t token, Delivery delivery)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A second call with the same token replaces the earlier callback.
    waiting[token] = std::move(delivery);
}

void LaneServer::forget(uint64_t token)
{
    std::lock_guard<std::mutex> lock(mutex);
    waiting.erase(token);
}

// The listening socket is closed only after this thread has been joined; the greetings still open
// when it ends close with their list.
void LaneServer::acceptLoop(int socket)
{
    std::vector<Greeting> greetings;
    while (pollOnce(socket, greetings)) {
    }
}

bool LaneServer::pollOnce(int socket, std::vector<Greeting> &greetings)
{
    using Clock = std::chrono::steady_clock;
    // fds[0] is the listener and fds[i + 1] belongs to greetings[i]; the loop after the poll
    // relies on this order.
    std::vector<WSAPOLLFD> fds;
    fds.push_back({SOCKET(socket), POLLRDNORM, 0});
    Clock::time_point nearest = Clock::now() + std::chrono::milliseconds(kPollStepMs);
    for (const Greeting &g : greetings) {
        fds.push_back({SOCKET(g.socket.get()), POLLRDNORM, 0});
        nearest = std::min(nearest, g.deadline);
    }
    const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count();
    // The cast cuts off fractions, so 1 is added to avoid spinning through the last part of a
    // millisecond. The clamp matters because a negative timeout would make WSAPoll wait without
    // limit.
    const int ready = WSAPoll(fds.data(), ULONG(fds.size()), INT(std::max<int64_t>(0, waitMs + 1)));
    if (stopping.load())
        return false;
    if (ready < 0)
        return WSAGetLastError() == WSAEINTR;
    // Greetings first, in arrival order, then the connections that came since.
    const Clock::time_point now = Clock::now();
    std::vector<Greeting> open;
    for (size_t i = 0; i < greetings.size(); ++i) {
        Greeting &g = greetings[i];
        // An incomplete greeting goes on to the deadline check, so sending byte by byte gains no
        // extra time.
        if (fds[i + 1].revents != 0 && readGreeting(g))
            continue;
        if (now >= g.deadline) {
            refuse(std::move(g.socket));
            continue;
        }
        open.push_back(std::move(g));
    }
    greetings.swap(open);
    // Accepting comes last, since a new entry in greetings would have no matching place in fds.
    return fds[0].revents == 0 || acceptOne(socket, greetings);
}

bool LaneServer::readGreeting(Greeting &g)
{
    // Asks just for the missing bytes, 3 when 6 have come, so whatever follows the greeting stays
    // in the socket for its new owner.
    const int r = recv(SOCKET(g.socket.get()), reinterpret_cast<char *>(g.bytes + g.got), kGreetingBytes - g.got, 0);
    if (r < 0 && WSAGetLastError() == WSAEINTR)
        return false;
    if (r <= 0) {
        refuse(std::move(g.socket));
        return true;
    }
    g.got += r;
    if (g.got < kGreetingBytes)
        return false;
    deliver(std::move(g.socket), littleEndian64(g.bytes), g.bytes[8]);
    return true;
}

// Taking the owner by value closes the socket when the call ends.
void LaneServer::refuse(SocketOwner)
{
    logErr("[LaneServer] a connection never said who it was");
}

bool LaneServer::acceptOne(int socket, std::vector<Greeting> &greetings)
{
    SocketOwner client(accept(SOCKET(socket), nullptr, nullptr));
    if (stopping.load())
        return false;
    if (!client)
        return WSAGetLastError() == WSAEINTR;
    // New entries go to the back, so the front is the oldest.
    if (greetings.size() >= kMostGreetings) {
        refuse(std::move(greetings.front().socket));
        greetings.erase(greetings.begin());
    }
    greetings.push_back(
        {std::move(client), std::chrono::steady_clock::now() + std::chrono::milliseconds(kGreetingTimeoutMs), {}, 0});
    return true;
}

void LaneServer::deliver(SocketOwner socket, uint64_t token, uint8_t laneNumber)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = waiting.find(token);
    if (found == waiting.end()) {
        logErr("[LaneServer] a lane quoted a token nobody is waiting for");
        return;
    }
    // The entry stays in the map, so several lanes can quote one token. The callback takes over
    // the socket and must not call expect() or forget(), which would lock this mutex again.
    found->second(int(socket.release()), laneNumber);
}

} // namespace Vymora
