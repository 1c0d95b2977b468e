#pragma once
// Lets the accessory host's worker sleep between its steps and wake early when a USB device arrives or
// leaves: Windows' device-interface notifications for USB devices are counted, and a wake by hand
// counts the same. Where the system has no such notifications, or refuses the registration, waits
// simply run to their end (polling).
//
// Threads: start, stop and the destructor from one owner thread; wait from one waiter at a time;
// wake from any thread. The callback runs on the thread that counted the change (a system thread for
// notifications), outside every lock, and must be cheap; a wake by hand racing stop may still call
// the callback it found just after stop returns.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace Vymora {

class UsbDeviceNotifier {
public:
    UsbDeviceNotifier() = default;
    ~UsbDeviceNotifier();
    UsbDeviceNotifier(const UsbDeviceNotifier &) = delete;
    UsbDeviceNotifier &operator=(const UsbDeviceNotifier &) = delete;

    // Registers for notifications and starts the heartbeat; always true. While running, a further
    // start keeps the first callback and changes nothing.
    bool start(std::function<void()> callback);
    // Unregisters (no notification arrives after it returns), joins the heartbeat and drops the
    // callback; nothing when not running.
    void stop();
    // True when a change was counted since the previous wait ended or during this one, as soon as it
    // is seen; false when ms pass without one, and at once when the notifier is not running.
    bool wait(int ms);
    // Counts one change, wakes the waiter and calls the callback.
    void wake();

private:
    bool registerNotification();
    void heartbeat();
    void setCallback(std::function<void()> callback);

    std::mutex callbackLock_;
    std::function<void()> callback_;
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> changes_{0};
    uint64_t seen_ = 0;
    std::mutex lock_;
    std::condition_variable cond_;
    std::thread heartbeat_;
    void *registration_ = nullptr; // the system's registration handle, null when not registered
    bool registered_ = false;
};

} // namespace Vymora
