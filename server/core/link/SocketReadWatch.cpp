#include "server/core/link/SocketReadWatch.h"

#include "winapi.h"

namespace Vymora {

namespace {

// A poll cannot be told to end early: this bounds how long stop() waits for it. While the session is
// busy the thread does not poll at all, so the slice costs only a few wake-ups a second of sleep.
constexpr int pollSliceMs = 100;

} // namespace

SocketReadWatch::SocketReadWatch(int socket, std::function<void()> onReadable)
    : socket(socket), onReadable(std::move(onReadable))
{
    thread = std::thread(&SocketReadWatch::run, this);
}

SocketReadWatch::~SocketReadWatch()
{
    stop();
}

void SocketReadWatch::arm()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (armed)
            return;
        armed = true;
    }
    changed.notify_one();
}

void SocketReadWatch::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping)
            return;
        stopping = true;
    }
    changed.notify_one();
    thread.join();
}

bool SocketReadWatch::waitUntilArmed()
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return armed || stopping; });
    return !stopping;
}

void SocketReadWatch::run()
{
    while (waitUntilArmed()) {
        WSAPOLLFD fd{SOCKET(socket), POLLRDNORM, 0};
        // Readable, closed or failed: in each case the session has something to find out.
        if (WSAPoll(&fd, 1, pollSliceMs) == 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return;
            armed = false;
        }
        onReadable();
    }
}

} // namespace Vymora
