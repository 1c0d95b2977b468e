#pragma once
// What the simulated bus hands out as libusb's opaque objects: a libusb_context* is a SimContext*,
// a libusb_device* a SimDevice*, a libusb_device_handle* a SimHandle*.
#include "winshim/usb/SimUsbControl.h"

#include <libusb-1.0/libusb.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace winshim {

// One physical device on the bus, shared by every context's device object for it. It stays
// allocated while anything refers to it; unplugging only marks it gone.
struct SimUsbPort {
    SimUsbDevice description;
    std::string location;
    uint8_t address = 0;
    bool fromMachine = false;
    std::atomic<bool> attached{true};
    std::mutex claimLock;
    std::map<int, const void *> claims; // interface number -> the handle that claimed it
};

struct SimContext {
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
    std::map<const SimUsbPort *, struct SimDevice *> devices;
};

struct SimDevice {
    std::atomic<int> refs{1};
    SimContext *context = nullptr;
    std::shared_ptr<SimUsbPort> port;
};

struct SimHandle {
    SimDevice *device = nullptr;
    std::set<int> claimed;
};

inline SimContext *simContext(libusb_context *context) { return reinterpret_cast<SimContext *>(context); }
inline SimDevice *simDevice(libusb_device *device) { return reinterpret_cast<SimDevice *>(device); }
inline SimHandle *simHandle(libusb_device_handle *handle) { return reinterpret_cast<SimHandle *>(handle); }

} // namespace winshim
