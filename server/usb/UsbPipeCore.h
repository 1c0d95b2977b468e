#pragma once
// The state and work of one accessory pipe (see UsbAoaPipe). Every submitted transfer holds a
// reference to it, taken before the submission and dropped at the end of its completion, so the
// last of them may be the one that frees the transfers and lets go of the device.
//
// Locks: rx, tx, inFlight and callbacks are separate; the send pump takes inFlight inside tx and
// nothing else nests, but for start, which holds the start lock around all of its set-up. No lock is
// held while a callback runs.
#include "server/base/ThreadSafety.h"
#include "server/core/link/ByteQueue.h"
#include "server/usb/UsbPipeEndpoints.h"

#include <libusb-1.0/libusb.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Vymora {

class UsbPipeCore : public std::enable_shared_from_this<UsbPipeCore> {
public:
    static constexpr size_t queueLimit = 4194304;

    UsbPipeCore(libusb_device_handle *handle, const UsbPipeEndpoints &endpoints);
    ~UsbPipeCore();
    UsbPipeCore(const UsbPipeCore &) = delete;
    UsbPipeCore &operator=(const UsbPipeCore &) = delete;

    bool start();
    void close();
    bool isOpen() const;
    // True once the pipe failed or was closed; until then it is held: waiting for its start, starting
    // or running.
    bool hasEnded() const;
    // mayWait false lets the bytes past a full queue at once.
    int64_t write(const uint8_t *data, size_t len, bool mayWait);
    // The wait of write, for a writer that then queues with mayWait false.
    bool waitForRoom();
    size_t available() const;
    int64_t read(uint8_t *dst, size_t max);
    size_t queuedBytes() const;
    size_t dropUnsent();
    bool waitForDrain(int ms);
    void setOnReadable(std::function<void()> callback);
    void setOnClosed(std::function<void()> callback);
    void setOnError(std::function<void(int)> callback);
    void clearCallbacks();
    size_t readSize() const { return readSize_; }

private:
    // One state for the whole life, so that no reader ever sees the pipe between two of them: handed
    // over, being set up by start, running, and ended (failed or closed), which is final.
    enum class Stage { NotStarted, Starting, Started, Ended };

    struct Slot {
        UsbPipeCore *core = nullptr;
        libusb_transfer *transfer = nullptr;
        std::vector<uint8_t> buffer;
        std::shared_ptr<UsbPipeCore> hold; // set while the transfer is submitted
        int index = 0;
    };

    static void LIBUSB_CALL transferDone(libusb_transfer *transfer);
    void enableRawIo();
    bool allocateTransfers();
    int startReads();
    int submit(Slot &slot);
    void onReadDone(Slot &slot, libusb_transfer_status status, int actual);
    void resubmitRead(Slot &slot);
    void onWriteDone(Slot &slot, libusb_transfer_status status, int actual, int length);
    int pumpSend();
    bool awaitRoom(MutexLock &hold) VY_REQUIRES(txLock_);
    bool running() const;
    bool end();
    void fail(int code);
    void raiseInFlight();
    void lowerInFlight();
    int inFlight();
    void freeTransfers();
    void releaseDevice();
    void wakeWaiters();

    libusb_device_handle *handle_;
    UsbPipeEndpoints endpoints_;
    size_t packetSize_;
    size_t readSize_;
    Mutex startLock_;
    std::atomic<Stage> stage_{Stage::NotStarted};
    std::atomic<bool> closing_{false};
    std::atomic<bool> failed_{false}; // the failure was reported
    // Read completions that failed (stall, error, overflow) in a row; only the event thread counts.
    int failedReads_ = 0;

    std::vector<std::unique_ptr<Slot>> reads_;
    std::vector<std::unique_ptr<Slot>> sends_;
    mutable Mutex rxLock_;
    std::condition_variable rxCond_;
    ByteQueue rx_ VY_GUARDED_BY(rxLock_);
    mutable Mutex txLock_;
    std::condition_variable txCond_;
    ByteQueue tx_ VY_GUARDED_BY(txLock_);
    // Where each write still queued ends, and how far the transfers have taken the queue, both counted
    // in bytes ever queued: what dropUnsent needs to keep the stream whole. writeTaken_ is the end of
    // the last write taken whole.
    std::deque<uint64_t> writeEnds_ VY_GUARDED_BY(txLock_);
    uint64_t queuedTotal_ VY_GUARDED_BY(txLock_) = 0;
    uint64_t takenTotal_ VY_GUARDED_BY(txLock_) = 0;
    uint64_t writeTaken_ VY_GUARDED_BY(txLock_) = 0;
    std::vector<int> freeSends_ VY_GUARDED_BY(txLock_);
    Mutex flightLock_;
    std::condition_variable flightCond_;
    int inFlight_ VY_GUARDED_BY(flightLock_) = 0;
    Mutex callbackLock_;
    std::function<void()> onReadable_ VY_GUARDED_BY(callbackLock_);
    std::function<void()> onClosed_ VY_GUARDED_BY(callbackLock_);
    std::function<void(int)> onError_ VY_GUARDED_BY(callbackLock_);
};

} // namespace Vymora
