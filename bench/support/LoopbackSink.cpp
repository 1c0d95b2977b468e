#include "support/LoopbackSink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

LoopbackSink::LoopbackSink()
{
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&addr), len) < 0 || listen(listener, 4) < 0
        || getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) < 0) {
        if (listener >= 0)
            close(listener);
        listener = -1;
        return;
    }
    listenPort = ntohs(addr.sin_port);
    acceptor = std::thread(&LoopbackSink::acceptLoop, this);
}

LoopbackSink::~LoopbackSink()
{
    if (listener < 0)
        return;
    shutdown(listener, SHUT_RDWR);
    acceptor.join();
    close(listener);
    for (int fd : connections)
        shutdown(fd, SHUT_RDWR);
    for (std::thread &t : drainers)
        t.join();
    for (int fd : connections)
        close(fd);
}

int64_t LoopbackSink::total()
{
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

bool LoopbackSink::waitForTotal(int64_t total)
{
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(60), [&] { return received >= total; });
}

// Each connection is drained by a thread of its own until its peer closes.
void LoopbackSink::acceptLoop()
{
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            return;
        connections.push_back(fd);
        drainers.emplace_back(&LoopbackSink::drain, this, fd);
    }
}

void LoopbackSink::drain(int fd)
{
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> lock(mutex);
        received += n;
        arrived.notify_all();
    }
}
