#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Vymora {

// Tells, from a thread of its own, that a socket has bytes to read or has closed: once per arm(),
// through onReadable. A session arms it before it sleeps on something other than its socket, so
// that a client's message wakes it at once. The watch only polls the socket, never reads it; its
// owner stops it before the socket is closed.
class SocketReadWatch {
public:
    SocketReadWatch(int socket, std::function<void()> onReadable);
    ~SocketReadWatch();
    SocketReadWatch(const SocketReadWatch &) = delete;
    SocketReadWatch &operator=(const SocketReadWatch &) = delete;

    // A socket that is readable already (or becomes so) calls onReadable once, soon; arming again
    // before that call changes nothing.
    void arm();
    // Ends the thread and joins it; a second call does nothing.
    void stop();

private:
    void run();
    bool waitUntilArmed();

    const int socket;
    const std::function<void()> onReadable;
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool stopping = false;
    std::thread thread;
};

} // namespace Vymora
