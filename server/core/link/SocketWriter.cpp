/*
 * Moves bytes from producers to a non-blocking socket by two routes: a producer that finds the
 * writer idle sends directly, and otherwise the bytes join a queue that the thread empties. The
 * mutex guards the queue, inFlight and callerSending, and is never held during a socket call.
 * dataReady wakes the thread, while spaceFreed wakes those waiting for the queued count to fall.
 * Stopping and dying both set a flag that ends the thread and every wait.
 */
#include "server/core/link/SocketWriter.h"

#include "server/base/SteadyClock.h"
#include "server/trace/FlightRecorder.h"

#include "winapi.h"

#include <chrono>

namespace Vymora {

namespace {

constexpr int64_t chunkSize = 65536;
constexpr int writablePollMs = 100;

} // namespace

SocketWriter::SocketWriter(int socket) : socket(socket)
{
    ULONG nonBlocking = 1;
    ioctlsocket(SOCKET(socket), FIONBIO, &nonBlocking);
    thread = std::thread(&SocketWriter::run, this);
}

SocketWriter::~SocketWriter()
{
    stop();
}

void SocketWriter::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so a waiter that has just tested its condition is already asleep
        // when the notice comes and cannot miss it.
        if (stopRequested.exchange(true))
            return;
    }
    dataReady.notify_all();
    spaceFreed.notify_all();
    thread.join();
}

int64_t SocketWriter::queued() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return queuedLocked();
}

void SocketWriter::enqueueBytes(const void *data, int64_t n)
{
    if (!data || n <= 0)
        return;
    const char *bytes = static_cast<const char *>(data);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!acceptsBytes())
            return;
        // Only an idle writer may be bypassed; otherwise these bytes would overtake queued ones.
        if (!idleLocked()) {
            queue.append(bytes, size_t(n));
            bytes = nullptr;
        } else {
            // Keeps the thread and other producers off the socket while the send below runs
            // unlocked; inFlight keeps these bytes in queued().
            callerSending = true;
            inFlight = n;
        }
    }
    if (!bytes) {
        dataReady.notify_one();
        return;
    }
    const int64_t sent = sendWithoutWaiting(bytes, n);
    bool rest = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        callerSending = false;
        inFlight = 0;
        // Others may have appended during the send, so the rest goes in front of theirs: of 100000
        // bytes with 65536 taken, 34464 are put back at the head.
        if (sent >= 0 && acceptsBytes())
            queue.prepend(bytes + sent, size_t(n - sent));
        rest = !queue.empty();
    }
    if (sent < 0) {
        // Called with the mutex released, since die() locks it itself.
        die();
        return;
    }
    spaceFreed.notify_all();
    if (rest)
        dataReady.notify_one();
}

void SocketWriter::enqueue(const void *header, int64_t headerLength, const void *payload, int64_t payloadLength)
{
    if (!header || headerLength <= 0)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!acceptsBytes())
            return;
        queue.append(header, size_t(headerLength));
        if (payload && payloadLength > 0)
            queue.append(payload, size_t(payloadLength));
    }
    dataReady.notify_one();
}

void SocketWriter::enqueueList(const Entry *entries, int count)
{
    if (!entries || count <= 0)
        return;
    bool queuedAny = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!acceptsBytes())
            return;
        for (int i = 0; i < count; ++i) {
            if (!entries[i].data || entries[i].length <= 0)
                continue;
            queue.append(entries[i].data, size_t(entries[i].length));
            queuedAny = true;
        }
    }
    if (queuedAny)
        dataReady.notify_one();
}

bool SocketWriter::waitBelow(int64_t limit, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
    std::unique_lock<std::mutex> lock(mutex);
    spaceFreed.wait_until(lock, deadline,
                          [&] { return queuedLocked() < limit || stopRequested.load() || dead.load(); });
    // A dead writer's queue is empty and would pass the limit test, so death is checked as well.
    return !dead.load() && queuedLocked() < limit;
}

bool SocketWriter::waitEmpty(int ms)
{
    // Below 1 means no byte is queued or in flight.
    return waitBelow(1, ms);
}

void SocketWriter::run()
{
    FlightRecorder::instance().nameThread("writer");
    for (;;) {
        BlockQueue::Span chunk{};
        {
            std::unique_lock<std::mutex> lock(mutex);
            // A queue that fills while a producer is sending must wait, or its bytes would go out
            // before that producer's rest.
            dataReady.wait(lock, [&] {
                return stopRequested.load() || dead.load() || (!queue.empty() && !callerSending);
            });
            if (stopRequested.load() || dead.load())
                return;
            chunk = queue.head(size_t(chunkSize));
        }
        if (!sendChunk(chunk.data, int64_t(chunk.length)))
            return;
        spaceFreed.notify_all();
    }
}

// Sends the whole chunk, which stays at the queue's head until the kernel has taken it: appends never
// move it. False when the thread must end (stopped, or the writer died).
bool SocketWriter::sendChunk(const uint8_t *chunk, int64_t n)
{
    int64_t sent = 0;
    while (sent < n) {
        const int r = send(SOCKET(socket), reinterpret_cast<const char *>(chunk) + sent, int(n - sent), 0);
        if (r > 0) {
            sent += r;
            // Taken for each partial send, so queued() falls as the kernel accepts bytes; waiters
            // are notified only after the whole chunk.
            std::lock_guard<std::mutex> lock(mutex);
            queue.consume(size_t(r));
            continue;
        }
        if (r < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            WSAPOLLFD fd{SOCKET(socket), POLLWRNORM, 0};
            const int64_t start = steadyNowUs();
            // The result is not needed, as the next send shows whether there is room. The time
            // limit lets a stop request be noticed on a socket that stays full.
            WSAPoll(&fd, 1, writablePollMs);
            stallTotalUs.fetch_add(steadyNowUs() - start, std::memory_order_relaxed);
            if (stopRequested.load())
                return false;
            continue;
        }
        die();
        return false;
    }
    return true;
}

// Hands bytes to the kernel in chunks of at most 64 KiB until the socket would block; returns how many
// it took, or -1 when a send failed.
int64_t SocketWriter::sendWithoutWaiting(const char *bytes, int64_t n)
{
    int64_t sent = 0;
    while (sent < n) {
        // 150000 bytes go out as 65536, 65536 and 18928 if each send is taken whole.
        const int64_t piece = n - sent < chunkSize ? n - sent : chunkSize;
        const int r = send(SOCKET(socket), bytes + sent, int(piece), 0);
        if (r > 0) {
            sent += r;
            continue;
        }
        if (r < 0 && WSAGetLastError() == WSAEWOULDBLOCK)
            return sent;
        return -1;
    }
    return sent;
}

void SocketWriter::die()
{
    // Set before the queue is cleared: a producer that gets the lock afterwards is turned away and
    // cannot refill it.
    dead.store(true, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(mutex);
        inFlight = 0;
        queue.clear();
    }
    spaceFreed.notify_all();
    dataReady.notify_all();
}

} // namespace Vymora
