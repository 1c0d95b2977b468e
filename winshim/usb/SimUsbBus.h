#pragma once
// The simulated bus: which devices are plugged in, and which contexts are alive to hear the
// library's log. Devices from the machine file are re-read on listing and, at most every 100 ms,
// while a context handles events, so that a running program sees a test plug and unplug. Only a
// device the file adds, drops or describes anew is plugged in or pulled out; the others stay as they
// are.
#include "winshim/usb/SimUsbObjects.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace winshim {

class SimUsbBus {
public:
    static SimUsbBus &instance();

    void plug(const SimUsbDevice &device, bool fromMachine);
    void unplug(const std::string &location);
    void unplugAll(bool fromMachine);
    // Plugs device in after ms, when the bus is next looked at.
    void plugLater(const SimUsbDevice &device, bool fromMachine, int ms);

    // The devices plugged in now, after a fresh look at the machine file.
    std::vector<std::shared_ptr<SimUsbPort>> attached();
    // The devices plugged in now, as the last look at the machine file left them.
    std::vector<std::shared_ptr<SimUsbPort>> plugged();
    void refreshFromMachineIfDue();
    // The device plugged in at location, or null.
    std::shared_ptr<SimUsbPort> port(const std::string &location);

    // libusb_alloc_transfer's wait while allocations are held (see simUsbHoldAllocations).
    void holdAllocations(bool hold);
    void awaitAllocation();
    int allocationsWaiting();
    void countListing() { listings_.fetch_add(1); }
    int listings() const { return listings_.load(); }

    void addContext(SimUsbContext *context);
    void removeContext(SimUsbContext *context);
    void log(int level, const char *text);

private:
    void refreshFromMachine();
    void forgetMachineLocked();
    void unplugMachineLocked(const std::string &location);
    void plugLocked(const SimUsbDevice &device, bool fromMachine);
    void unplugLocked(const std::string &location);
    void plugDueLocked();

    struct LaterPlug {
        std::chrono::steady_clock::time_point due;
        SimUsbDevice device;
        bool fromMachine;
    };

    std::mutex lock_;
    std::map<std::string, std::shared_ptr<SimUsbPort>> ports_;
    // The machine file last read, its "usb" member's text, and each location's description in it.
    std::string machineFile_;
    std::string machineText_;
    std::map<std::string, std::string> machineDevices_;
    std::chrono::steady_clock::time_point lastRefresh_{};
    uint8_t nextAddress_ = 1;
    std::set<SimUsbContext *> contexts_;
    std::vector<LaterPlug> later_;
    std::condition_variable allocationsFreed_;
    bool allocationsHeld_ = false;
    int allocationsWaiting_ = 0;
    std::atomic<int> listings_{0};
};

} // namespace winshim
