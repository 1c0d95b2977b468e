#pragma once
#include "server/core/link/BlockQueue.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Vymora {

// Sends a socket's outgoing bytes from a thread of its own, so that the thread producing them never
// waits for the network. Bytes go out in chunks of at most 64 KiB. When the writer is idle and nothing
// is queued, enqueueBytes hands the bytes to the kernel itself, without waiting, and queues only what
// the socket would not take at once; the thread sends straight from the queue's blocks. A failed send kills the writer:
// its queue is dropped, later bytes are discarded and its waits answer false, so owners see the
// failure through isDead(). The writer never closes the socket; its owner stops it first, then does.
class SocketWriter {
public:
    struct Entry {
        const void *data;
        int64_t length;
    };

    // Puts the socket into non-blocking mode so that stop() never waits on a stuck send.
    explicit SocketWriter(int socket);
    ~SocketWriter();
    SocketWriter(const SocketWriter &) = delete;
    SocketWriter &operator=(const SocketWriter &) = delete;

    // Ends the thread and joins it; the chunk in flight stays unsent. A second call does nothing.
    void stop();

    // Bytes accepted and not yet handed to the kernel.
    int64_t queued() const;

    // Sends what the socket takes at once when the writer is idle and queues the rest.
    void enqueueBytes(const void *data, int64_t n);
    // A header and its payload, never separated by another caller's bytes. Nothing without a header.
    void enqueue(const void *header, int64_t headerLength, const void *payload, int64_t payloadLength);
    // Every non-empty entry, in order, under one lock.
    void enqueueList(const Entry *entries, int count);

    // Waits up to ms (none when ms <= 0) until queued() is below limit; true when it is and the
    // writer is alive.
    bool waitBelow(int64_t limit, int ms);
    bool waitEmpty(int ms);

    bool isDead() const { return dead.load(std::memory_order_acquire); }
    // Microseconds spent waiting for socket buffer space since the writer started.
    int64_t stallUs() const { return stallTotalUs.load(std::memory_order_relaxed); }

private:
    void run();
    bool sendChunk(const uint8_t *chunk, int64_t n);
    int64_t sendWithoutWaiting(const char *bytes, int64_t n);
    void die();
    bool acceptsBytes() const { return !stopRequested.load() && !dead.load(); }
    bool idleLocked() const { return queue.empty() && inFlight == 0 && !callerSending; }
    int64_t queuedLocked() const { return int64_t(queue.unread()) + inFlight; }

    const int socket;
    mutable std::mutex mutex;
    std::condition_variable dataReady;
    std::condition_variable spaceFreed;
    // Bytes the thread sends straight from the queue's head; they leave the queue as the kernel takes them.
    BlockQueue queue;
    // Bytes a producer is handing to the kernel itself, outside the queue.
    int64_t inFlight = 0;
    // While a producer sends, the thread leaves the queue alone: the producer's unsent rest goes first.
    bool callerSending = false;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> dead{false};
    std::atomic<int64_t> stallTotalUs{0};
    std::thread thread;
};

} // namespace Vymora
