#pragma once
// Finds the tablet on the USB bus, switches it into accessory mode when it is still in its normal
// mode, opens its accessory interface and hands the open pipe to the owner. All of that happens on a
// worker thread, one step at a time: each step looks at the bus once, does at most one thing and
// says how long to sleep; a device arriving or leaving cuts the sleep short.
//
// Threads: start, stopSearching, stop and the destructor come from the owner's thread; status,
// releasePipe and isRunning from any thread. onStatus runs on whichever thread changes the stage (the
// caller of start or stop, else the worker); onPipeReady and onPipeLost only on the worker. No lock of
// the host is held during a callback; a callback must not block and must not call stop. The callbacks
// are set before start and left alone while the host runs.
#include "server/usb/UsbAoaPipe.h"
#include "server/usb/UsbCandidate.h"
#include "server/usb/UsbContext.h"
#include "server/usb/UsbDeviceNotifier.h"
#include "server/usb/UsbStatus.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Vymora {

class UsbDeviceList;

class UsbAoaHost {
public:
    // With nothing to do the host looks at the bus again after idleMs. A phone told to switch has
    // reenumWaitNs to come back as an accessory. An accessory that has just appeared often refuses to
    // open while Windows binds its driver: for settleWindowNs its refusals count as settling. After a
    // fault the host waits afterFaultMs before it tries again. A test sets short ones to see them pass.
    struct Intervals {
        int idleMs = 2000;
        int64_t reenumWaitNs = 6'000'000'000;
        int64_t settleWindowNs = 2'500'000'000;
        int afterFaultMs = 3000;
    };

    UsbAoaHost();
    explicit UsbAoaHost(Intervals intervals);
    // As stop.
    ~UsbAoaHost();
    UsbAoaHost(const UsbAoaHost &) = delete;
    UsbAoaHost &operator=(const UsbAoaHost &) = delete;

    // Brings up the USB library with its event thread, the notifier and the worker. True when running
    // (also when it already was); false when the library would not start, the status then carrying
    // fault libusb-init.
    bool start();
    // Ends the worker, and with it every search, probe, switch and open, but keeps the pipe and the USB
    // library up: an owner that is stopping says goodbye through the pipe first, and a device that
    // comes or goes meanwhile is left alone. From the owner's thread; stop does the rest. The program's
    // stop (ProcessStop.h) ends the worker the same way the moment it is raised, whatever the owner's
    // thread is doing.
    void stopSearching();
    // Stops the worker, the notifier, the pipe (without onPipeLost) and the library; stage disabled.
    // Nothing when not running.
    void stop();
    bool isRunning() const { return running_.load(); }
    UsbStatus status() const;
    // Asks the worker to close and drop the current pipe, report it lost and search again; returns at
    // once. The owner calls it when the pipe it was given closed or cannot be used.
    void releasePipe();
    // As releasePipe, but only while pipe is still the current one: an owner that learns late of a
    // pipe's end must not release the pipe the host has opened since.
    void releasePipe(const IUsbPipe *pipe);

    std::function<void(std::shared_ptr<UsbAoaPipe>)> onPipeReady;
    std::function<void()> onPipeLost;
    std::function<void(const UsbStatus &)> onStatus;

private:
    bool stopping() const;
    void workerMain();
    int step();
    bool releaseDue();
    bool watchPipe();
    void dropPipe(const char *why);
    int openFirstAccessory(const std::vector<UsbCandidate> &candidates);
    int awaitSwitchedDevice();
    bool switchFirstPhone(const std::vector<UsbCandidate> &candidates);
    std::vector<UsbCandidate> scanDevices(const UsbDeviceList &list) const;
    bool switchToAccessory(const UsbCandidate &candidate);
    bool sendIdentity(libusb_device_handle *handle);
    int openAccessory(const UsbCandidate &candidate);
    bool settleExpired(const std::string &location);
    void recycleBackend();
    void setState(int stage);
    void setFault(int kind, const std::string &detail);
    void reportStatus();

    const Intervals intervals_;
    UsbContext context_;
    UsbDeviceNotifier notifier_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    // True from start until stopSearching or stop: what keeps the worker stepping.
    std::atomic<bool> searching_{false};
    std::mutex releaseLock_;
    bool releaseRequested_ = false;
    const IUsbPipe *releaseOf_ = nullptr; // the pipe a request was about; null for the current one
    std::shared_ptr<UsbAoaPipe> pipe_;
    mutable std::mutex stateLock_;
    UsbStatus status_;
    std::string reenumPath_;
    int64_t reenumDeadline_ = 0; // steady clock, ns
    std::vector<std::string> failedPaths_;
    std::string settleLocation_;
    int64_t settleDeadline_ = 0; // steady clock, ns
    int openFaults_ = 0;
    bool recycled_ = false;
    bool rescan_ = false;
};

// The accessory's description and serial as the tablet is told them while it switches, one each per
// process. They start as "Halvorne Vare" and "0001"; the server's start-up with USB overwrites them
// before any host starts. An empty text is sent as its first value.
std::string &usbAccessoryDescription();
std::string &usbAccessorySerial();

} // namespace Vymora
