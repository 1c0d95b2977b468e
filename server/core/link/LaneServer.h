#pragma once
#include "server/base/SocketOwner.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace Vymora {

// The one listening port of every session's tile lanes. Its accept thread greets all connections at
// once (a 64-bit little-endian token and a lane number, each within 2 s of its arrival), so a
// connection that says nothing holds up no other, and hands each socket to the session that expects
// the token. Deliveries run under the server's lock, so once forget() returns no delivery for that
// token can follow.
class LaneServer {
public:
    using Delivery = std::function<void(int socket, uint8_t laneNumber)>;

    static constexpr int kGreetingBytes = 9;
    static constexpr int kGreetingTimeoutMs = 2000;
    // Connections greeted at a time; one more drops the oldest.
    static constexpr size_t kMostGreetings = 64;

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
    // A connection that has not yet sent its whole greeting.
    struct Greeting {
        SocketOwner socket;
        std::chrono::steady_clock::time_point deadline;
        uint8_t bytes[kGreetingBytes];
        int got;
    };

    LaneServer() = default;
    void acceptLoop(int socket);
    // Waits for the listener and the greetings, at most until the nearest deadline; false once the
    // thread is to end.
    bool pollOnce(int socket, std::vector<Greeting> &greetings);
    // Reads what a connection sent; true when its greeting is over (delivered or refused).
    bool readGreeting(Greeting &greeting);
    static void refuse(SocketOwner socket);
    // False when the listener failed for good.
    bool acceptOne(int socket, std::vector<Greeting> &greetings);
    void deliver(SocketOwner socket, uint64_t token, uint8_t laneNumber);

    std::mutex mutex;
    std::map<uint64_t, Delivery> waiting;
    int listener = -1;
    uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptThread;
};

} // namespace Vymora
