#include "server/core/LaneServer.h"

#include "server/core/Log.h"
#include "winapi.h"

#include <string>

namespace Vymora {

namespace {

constexpr int kBacklog = 16;

void setReceiveTimeout(SOCKET s, DWORD ms)
{
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&ms), sizeof(ms));
}

// Exactly n bytes, or false on a close, a time-out or an error.
bool receiveExactly(SOCKET s, uint8_t *out, int n)
{
    int got = 0;
    while (got < n) {
        const int r = recv(s, reinterpret_cast<char *>(out + got), n - got, 0);
        if (r > 0) {
            got += r;
            continue;
        }
        if (r < 0 && WSAGetLastError() == WSAEINTR)
            continue;
        return false;
    }
    return true;
}

uint64_t littleEndian64(const uint8_t *p)
{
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
    int socket;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping.store(true);
        socket = listener;
        listener = -1;
        if (greeting >= 0)
            shutdown(SOCKET(greeting), SD_BOTH);
    }
    if (socket >= 0)
        shutdown(SOCKET(socket), SD_BOTH);
    if (acceptThread.joinable())
        acceptThread.join();
    if (socket >= 0)
        closesocket(SOCKET(socket));
    std::lock_guard<std::mutex> lock(mutex);
    waiting.clear();
}

uint16_t LaneServer::listen(uint16_t hint)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (port != 0)
        return port;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return 0;
    int socket = -1;
    if (hint != 0) {
        socket = open(hint);
        if (socket < 0)
            logErr("[LaneServer] port " + std::to_string(hint) +
                   " is taken; asking for any free port. A firewall that allows only the known lane port will "
                   "block the tiles.");
    }
    if (socket < 0)
        socket = open(0);
    if (socket < 0) {
        logErr("[LaneServer] cannot listen - tiles will stay on the one connection");
        return 0;
    }
    sockaddr_in6 local{};
    int length = sizeof(local);
    if (getsockname(SOCKET(socket), reinterpret_cast<sockaddr *>(&local), &length) != 0) {
        closesocket(SOCKET(socket));
        return 0;
    }
    listener = socket;
    port = ntohs(local.sin6_port);
    acceptThread = std::thread(&LaneServer::acceptLoop, this, socket);
    return port;
}

int LaneServer::open(uint16_t port)
{
    const SOCKET s = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return -1;
    const DWORD off = 0, on = 1;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    const bool ok =
        setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char *>(&off), sizeof(off)) == 0 &&
        setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on), sizeof(on)) == 0 &&
        bind(s, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0 && ::listen(s, kBacklog) == 0;
    if (!ok) {
        closesocket(s);
        return -1;
    }
    return int(s);
}

void LaneServer::expect(uint64_t token, Delivery delivery)
{
    std::lock_guard<std::mutex> lock(mutex);
    waiting[token] = std::move(delivery);
}

void LaneServer::forget(uint64_t token)
{
    std::lock_guard<std::mutex> lock(mutex);
    waiting.erase(token);
}

// The listening socket is closed only after this thread has been joined.
void LaneServer::acceptLoop(int socket)
{
    const SOCKET s = SOCKET(socket);
    for (;;) {
        const SOCKET client = accept(s, nullptr, nullptr);
        if (stopping.load()) {
            if (client != INVALID_SOCKET)
                closesocket(client);
            return;
        }
        if (client == INVALID_SOCKET) {
            if (WSAGetLastError() == WSAEINTR)
                continue;
            return;
        }
        greet(int(client));
    }
}

void LaneServer::greet(int socket)
{
    const SOCKET s = SOCKET(socket);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping.load()) {
            closesocket(s);
            return;
        }
        greeting = socket;
    }
    uint8_t bytes[kGreetingBytes];
    setReceiveTimeout(s, kGreetingTimeoutMs);
    const bool greeted = receiveExactly(s, bytes, kGreetingBytes);
    {
        std::lock_guard<std::mutex> lock(mutex);
        greeting = -1;
    }
    if (!greeted) {
        logErr("[LaneServer] a connection never said who it was");
        closesocket(s);
        return;
    }
    setReceiveTimeout(s, 0);
    deliver(socket, littleEndian64(bytes), bytes[8]);
}

void LaneServer::deliver(int socket, uint64_t token, uint8_t laneNumber)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = waiting.find(token);
    if (found == waiting.end()) {
        logErr("[LaneServer] a lane quoted a token nobody is waiting for");
        closesocket(SOCKET(socket));
        return;
    }
    found->second(socket, laneNumber);
}

} // namespace Vymora
