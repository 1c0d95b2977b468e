#pragma once
// The libusb context, with an optional thread that handles its events (every asynchronous transfer
// completes there) and a bridge that hands libusb's own log to the "[usb] " channel from level 2.
// init and exit are called by one thread at a time; they may repeat when the USB stack is rebuilt.
#include <libusb-1.0/libusb.h>

#include <atomic>
#include <thread>

namespace Vymora {

class UsbContext {
public:
    UsbContext() = default;
    ~UsbContext();
    UsbContext(const UsbContext &) = delete;
    UsbContext &operator=(const UsbContext &) = delete;

    // True when the context is up, also when it already was (no second event thread then).
    bool init(bool withEventThread);
    // Interrupts and joins the event thread, then ends the context; nothing when it is not up.
    void exit();

    libusb_context *get() const { return context_; }
    bool initialised() const { return initialised_.load(); }
    // A UsbFault: none, or libusb-init after the library would not start.
    int lastFaultKind() const { return lastFaultKind_; }

private:
    void eventLoop();
    void bridgeLibraryLog();

    libusb_context *context_ = nullptr;
    std::thread eventThread_;
    std::atomic<bool> initialised_{false};
    std::atomic<bool> eventLoopRunning_{false};
    int lastFaultKind_ = 0;
};

} // namespace Vymora
