#pragma once
// A reader on 127.0.0.1 for network benchmarks: accepts connections on a free port and swallows every
// byte on a thread of its own with plain blocking reads, counting what arrived.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class LoopbackSink {
public:
    LoopbackSink();
    ~LoopbackSink();
    LoopbackSink(const LoopbackSink &) = delete;
    LoopbackSink &operator=(const LoopbackSink &) = delete;

    bool isListening() const { return listener >= 0; }
    uint16_t port() const { return listenPort; }
    int64_t total();
    // Waits until at least total bytes have arrived over all connections; false after 60 s.
    bool waitForTotal(int64_t total);

private:
    void acceptLoop();
    void drain(int fd);

    int listener = -1;
    uint16_t listenPort = 0;
    std::mutex mutex;
    std::condition_variable arrived;
    int64_t received = 0;
    std::thread acceptor;
    std::vector<int> connections;
    std::vector<std::thread> drainers;
};
