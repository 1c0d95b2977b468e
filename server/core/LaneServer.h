#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace Vymora {

// The one listening port of every session's tile lanes. Its accept thread greets each connection in
// turn (a 64-bit little-endian token and a lane number, within 2 s) and hands the socket to the
// session that expects the token. Deliveries run under the server's lock, so once forget() returns no
// delivery for that token can follow.
class LaneServer {
public:
    using Delivery = std::function<void(int socket, uint8_t laneNumber)>;

    static constexpr int kGreetingBytes = 9;
    static constexpr int kGreetingTimeoutMs = 2000;

    static LaneServer &instance();

    // The port lanes connect to: hint when it is free, else any free port, 0 when nothing would
    // listen. Once listening, every call returns the same port.
    uint16_t listen(uint16_t hint);
    void expect(uint64_t token, Delivery delivery);
    void forget(uint64_t token);
    // A dual-stack socket listening on port (0: any); -1 on failure.
    static int open(uint16_t port);

    ~LaneServer();
    LaneServer(const LaneServer &) = delete;
    LaneServer &operator=(const LaneServer &) = delete;

private:
    LaneServer() = default;
    void acceptLoop(int socket);
    void greet(int socket);
    void deliver(int socket, uint64_t token, uint8_t laneNumber);

    std::mutex mutex;
    std::map<uint64_t, Delivery> waiting;
    int listener = -1;
    // The connection being greeted, shut down by the teardown so that it never waits out the greeting.
    int greeting = -1;
    uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptThread;
};

} // namespace Vymora
