#pragma once
// What the simulated bus hands out as libusb's opaque objects: a libusb_context* is a SimUsbContext*,
// a libusb_device* a SimUsbDeviceRef*, a libusb_device_handle* a SimUsbHandle*.
#include "winshim/usb/SimUsbControl.h"

#include <libusb-1.0/libusb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace winshim {

struct SimUsbContext;
class SimUsbEngine;

// libusb's transfer with the bus's own bookkeeping in front of it; the transfer stays last, since
// isochronous packet descriptors would follow it.
struct SimTransfer {
    SimUsbContext *context = nullptr;
    std::chrono::steady_clock::time_point deadline{};
    bool hasDeadline = false;
    bool cancelled = false;
    bool inFlight = false;
    libusb_transfer transfer;
};

inline SimTransfer *simTransfer(libusb_transfer *transfer)
{
    return reinterpret_cast<SimTransfer *>(reinterpret_cast<char *>(transfer) - offsetof(SimTransfer, transfer));
}

struct SimEndpointFaults {
    int forcedStatus = -1;
    int forcedTimes = 0;
    bool held = false;
    std::vector<SimTransfer *> heldCompletions;
    int shortWrite = -1;
    int refusals = 0;
    int refusalError = LIBUSB_ERROR_IO;
};

// One physical device on the bus, shared by every context's device object for it. It stays
// allocated while anything refers to it; unplugging only marks it gone.
struct SimUsbPort {
    SimUsbDevice description;
    std::string location;
    uint8_t address = 0;
    bool fromMachine = false;
    std::chrono::steady_clock::time_point pluggedAt = std::chrono::steady_clock::now();
    std::atomic<bool> attached{true};
    std::mutex claimLock;
    std::map<int, const void *> claims; // interface number -> the handle that claimed it

    std::mutex faultLock;
    std::map<uint8_t, SimEndpointFaults> endpointFaults;
    bool cancelsStuck = false;
    std::vector<SimTransfer *> stuckCancels; // cancelled, waiting for the fault to be lifted
    int rawIoCalls = 0;
};

// Puts a finished transfer on its context's queue (or holds it back when its endpoint is held); its
// callback then runs on the thread handling events.
void simDeliver(SimUsbPort &port, SimTransfer *transfer);
void simDeliverNow(SimTransfer *transfer);

struct SimUsbContext {
    std::mutex lock;
    std::condition_variable wake;
    // Work that must run on the thread handling events: transfer completions and their callbacks.
    std::deque<std::function<void()>> completions;
    bool interrupted = false;
    libusb_log_cb logCallback = nullptr;
    int logLevel = LIBUSB_LOG_LEVEL_NONE;

    std::mutex devicesLock;
    // This context's device object for each physical device; the context holds a reference on each,
    // so that two listings give the same pointer for the same device, as the library does.
    std::map<const SimUsbPort *, struct SimUsbDeviceRef *> devices;
};

// A context's device object: a counted reference to one physical device.
struct SimUsbDeviceRef {
    std::atomic<int> refs{1};
    SimUsbContext *context = nullptr;
    std::shared_ptr<SimUsbPort> port;
};

struct SimUsbHandle {
    SimUsbDeviceRef *device = nullptr;
    std::set<int> claimed;
    std::unique_ptr<SimUsbEngine> engine; // moves the bulk transfers, made on first need
};

inline SimUsbContext *simUsbContext(libusb_context *context) { return reinterpret_cast<SimUsbContext *>(context); }
inline SimUsbDeviceRef *simUsbDeviceRef(libusb_device *device) { return reinterpret_cast<SimUsbDeviceRef *>(device); }
inline SimUsbHandle *simUsbHandle(libusb_device_handle *handle) { return reinterpret_cast<SimUsbHandle *>(handle); }

} // namespace winshim
