#pragma once
// Speaks the VYM2 framing on one accessory pipe: reassembles frames, opens a client session on the
// client's Hello (a UsbLink handed to sessionOpened once the bytes that brought the Hello are all
// handled), carries Data both ways, answers Pings, pings a client that asked for it, and ends the
// session on Goodbye, a malformed frame, 30 s of silence, the pipe closing, the link stopping on the
// server's side, or stop.
//
// Threads: the owner constructs, starts, ticks, stops and destroys it; the pipe's callbacks run the
// receive side on the USB event thread; sendData, the queue figures and linkEnded come from the
// session thread through the link. Control frames are built under the mutex but written after it is
// released, and never wait for queue room: a write that fails runs the pipe's closed callback on the
// writing thread, which takes the mutex, and the event thread that writes Pongs is the one that makes
// room.
//
// Nothing of a session follows what ends it on the cable (its Goodbye, or the HelloAck of the session
// that replaces it): Data is queued, and a session ended, under the send lock, and a Data frame that
// had to wait for room finds out there whether its session is still the open one. Nothing waits while
// holding the send lock, so an end is never held up by a full queue. The callbacks are called with no
// lock held, but for the send lock when a write under it fails the pipe: they must not send.
#include "server/base/ThreadSafety.h"
#include "server/usb/IUsbPipe.h"
#include "server/usb/UsbFrame.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Vymora {

class UsbLink;
class UsbLinkBond;

class UsbSessionManager {
public:
    // How long a session may stay silent, and how often a client that asked for keepalive is pinged.
    // Each is a little over its whole seconds, so a tick once a second never acts a second early. A test
    // sets short ones to see them pass without waiting out the real ones.
    struct Intervals {
        int64_t silenceLimitNs = 30001000000;
        int64_t pingPeriodNs = 5001000000;
    };

    explicit UsbSessionManager(std::shared_ptr<IUsbPipe> pipe);
    UsbSessionManager(std::shared_ptr<IUsbPipe> pipe, Intervals intervals);
    ~UsbSessionManager();
    UsbSessionManager(const UsbSessionManager &) = delete;
    UsbSessionManager &operator=(const UsbSessionManager &) = delete;

    bool start();
    // Ends the session with Goodbye Shutdown, waits a bounded time for it to leave, and lets go of the
    // pipe's callbacks; the pipe stays open.
    void stop();
    // Once a second: silence time-out and keepalive Pings.
    void tick();

    // One Data frame: len, 0 for no data, -1 without a session or when the pipe refuses it.
    int64_t sendData(const uint8_t *data, int64_t len);
    size_t queuedBytes() const;
    size_t maxQueue() const;
    bool waitForDrain(int ms);
    bool sessionOpen() const { return state_.load() == SessionOpen; }
    // From the link side, once: the session's link stopped (the server ended the connection). Ends
    // the session with Goodbye Normal when bond is still the open session's.
    void linkEnded(const UsbLinkBond *bond);

    std::function<void(UsbLink *)> sessionOpened; // the receiver owns the link
    std::function<void(UsbLink *)> sessionClosed;
    std::function<void()> pipeClosed;

private:
    enum class PendingAction { None, Open, Close, Reopen, Desync };
    using Frame = std::vector<uint8_t>;
    // A session taken from the manager, to be let go of with no lock held.
    struct EndedSession {
        std::shared_ptr<UsbLinkBond> bond; // null when there was none
        UsbLink *link = nullptr;
        bool handedOver = false;
    };

    void onReadable();
    void processRx();
    bool takeAction(UsbLink *&opened);
    bool checkStream() VY_REQUIRES(lock_);
    bool parseFrames() VY_REQUIRES(lock_);
    void handleFrame(UsbFrameType type, const uint8_t *payload, uint32_t length) VY_REQUIRES(lock_);
    UsbLink *openSession();
    void handOver(UsbLink *link);
    // True when a Goodbye was written.
    bool closeSession(GoodbyeReason reason, bool sendGoodbye);
    void dropLink();
    EndedSession takeSession();
    void letGo(const EndedSession &ended);
    void onPipeClosed();
    void logThroughput(int64_t now) VY_REQUIRES(lock_);
    void writeControl(const Frame &frame);
    void writeOutgoing(std::vector<Frame> &frames);
    void consume(size_t n) VY_REQUIRES(lock_);
    void compactRx() VY_REQUIRES(lock_);
    void clearRx() VY_REQUIRES(lock_);

    std::shared_ptr<IUsbPipe> pipe_;
    const Intervals intervals_;
    std::shared_ptr<UsbLinkBond> bond_ VY_GUARDED_BY(lock_); // of the open session; null when none
    UsbLink *link_ VY_GUARDED_BY(lock_) = nullptr;
    bool linkHandedOver_ VY_GUARDED_BY(lock_) = false; // link_ has gone to sessionOpened
    // Whether a session is open, as sendData reads it without the mutex.
    enum SessionState : int { NoSession = 0, SessionOpen = 1 };
    std::atomic<int> state_{NoSession};
    // Counts the sessions opened: a Data frame belongs to the one open when sendData was called.
    std::atomic<uint64_t> session_{0};
    // Taken before the mutex, never the other way round.
    Mutex sendLock_ VY_ACQUIRED_BEFORE(lock_);
    std::atomic<bool> magicSeen_{false};
    Mutex lock_;
    // Received bytes are rx_[rxOffset_, rxEnd_); the vector's size is its room, so a read into the
    // tail does not first zero it.
    std::vector<uint8_t> rx_ VY_GUARDED_BY(lock_);
    size_t rxOffset_ VY_GUARDED_BY(lock_) = 0;
    size_t rxEnd_ VY_GUARDED_BY(lock_) = 0;
    PendingAction pending_ VY_GUARDED_BY(lock_) = PendingAction::None;
    // Pongs that frame handling asked for, written once the mutex is released.
    std::vector<Frame> outgoing_ VY_GUARDED_BY(lock_);
    int64_t lastRx_ VY_GUARDED_BY(lock_) = 0;
    int64_t lastPing_ VY_GUARDED_BY(lock_) = 0;
    uint32_t clientCaps_ VY_GUARDED_BY(lock_) = 0;
    int64_t throughputStamp_ VY_GUARDED_BY(lock_) = 0;
    std::atomic<uint64_t> bytesSent_{0};
    std::atomic<uint64_t> dataFrames_{0};
    // Every bond handed out, so destruction can wait for calls still in this manager.
    std::vector<std::weak_ptr<UsbLinkBond>> bonds_;
    // The pipe's callbacks go through a bond of their own (with no link), so that one already running
    // on the event thread when the manager is destroyed is waited for, and later ones do nothing.
    std::shared_ptr<UsbLinkBond> pipeBond_;
};

} // namespace Vymora
