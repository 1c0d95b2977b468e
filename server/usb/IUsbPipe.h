#pragma once
// A full-duplex byte pipe over USB: a receive side read without waiting, a bounded send queue, and
// three callbacks. Callbacks are set before start; after close only destruction follows. The
// readable callback, and the closed and error callbacks of a transfer failure, run on the USB event
// thread; a failure inside write runs them on the writer's thread before write returns.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace Vymora {

class IUsbPipe {
public:
    virtual ~IUsbPipe() = default;

    // True when running, also when already running.
    virtual bool start() = 0;
    // Stops, cancels and reaps the transfers, lets go of the device; once.
    virtual void close() = 0;
    // Between a successful start and the first close or failure.
    virtual bool isOpen() const = 0;
    // Queues len bytes, whole: len; 0 for no data; -1 when not open, when the queue stayed full, or
    // when the pipe failed while taking them.
    virtual int64_t write(const uint8_t *data, size_t len) = 0;
    // As write, but never waits for room. Control frames pass the queue limit this way, since the
    // thread that writes them may be the one whose completions make the room; Data frames come here
    // after their own waitForRoom.
    virtual int64_t writeWithoutWaiting(const uint8_t *data, size_t len) = 0;
    // The wait of write before it queues, on its own: true once the queue is below its limit; false
    // when the pipe is not open or the queue stayed full. A writer that must queue in an order of its
    // own waits here, outside its locks, and then queues with writeWithoutWaiting.
    virtual bool waitForRoom() = 0;
    virtual size_t available() const = 0;
    // Copies out up to max received bytes without waiting.
    virtual int64_t read(uint8_t *dst, size_t max) = 0;
    // Bytes queued and not yet handed to a transfer.
    virtual size_t queuedBytes() const = 0;
    // Drops the queued writes that no transfer has begun to send, so that what is written next goes
    // out soon; a write partly handed to a transfer stays whole. The bytes dropped.
    virtual size_t dropUnsent() { return 0; }
    virtual size_t maxQueue() const = 0;
    // Waits until every queued byte has been sent (its transfer completed) or the pipe stopped; false
    // when ms ran out first.
    virtual bool waitForDrain(int ms) = 0;

    virtual void setOnReadable(std::function<void()> callback) = 0;
    virtual void setOnClosed(std::function<void()> callback) = 0;
    virtual void setOnError(std::function<void(int)> callback) = 0;
};

} // namespace Vymora
