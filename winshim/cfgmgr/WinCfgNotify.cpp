/*
 * Tells registered callbacks which devices came to or left the simulated USB bus. The first
 * registration starts a detached thread that looks at the bus again and again, compares each look
 * with the last and delivers the differences; it ends once no registration is left. One lock
 * guards the registrations, the calls in flight and the last look. It is released while the thread
 * reads the bus and while a callback runs, so a callback may itself register or unregister.
 */
#include "winshim/cfgmgr/CfgNotifyControl.h"

#include "winshim/machine/Machine.h"
#include "winshim/usb/SimUsbBus.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// Its address is the handle. The filter is a copy, so the caller's own need not outlive the
// registering call.
struct HCMNOTIFICATION__ {
    CM_NOTIFY_FILTER filter;
    PVOID context;
    PCM_NOTIFY_CALLBACK callback;
};

namespace {

// How often the watcher looks at the bus; the bus itself re-reads the machine file at most every 100 ms.
constexpr std::chrono::milliseconds busLookPeriod{50};

// One callback now running. The thread tells an unregistration whether it is waiting for another
// thread or would wait for itself.
struct InFlight {
    HCMNOTIFICATION registration;
    std::thread::id thread;
};

// The lock guards every other member; changed is signalled when a registration goes or a callback
// ends.
struct Registrations {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<HCMNOTIFICATION> live;
    std::vector<InFlight> inFlight;
    // True from the start of the watcher until it leaves its loop, so that two never run at once.
    bool watching = false;
    // What the watcher saw on the bus last: a plugging of the device (location and bus address) ->
    // the symbolic link of its USB device interface.
    std::map<std::string, std::string> seen;
};

// Never destroyed: the watcher thread is detached and may still be finishing when the process ends.
Registrations &registrations()
{
    static Registrations &own = *new Registrations;
    return own;
}

bool simulatedBus()
{
    const char *choice = std::getenv("WINSHIM_USB");
    return choice && std::strcmp(choice, "sim") == 0;
}

// Vendor 0x1234, product 0x00AB and serial "S1" give "USB#VID_1234&PID_00AB#S1#" between the
// prefix and the class GUID; without a serial the port's location takes its place.
std::string symbolicLink(const winshim::SimUsbPort &port)
{
    char ids[32];
    std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", unsigned(port.description.vendorId),
                  unsigned(port.description.productId));
    const std::string instance = port.description.serial.empty() ? port.location : port.description.serial;
    return std::string("\\\\?\\USB#") + ids + "#" + instance + "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

// The address is part of the key, so a device replugged at the same location under another address
// counts as a removal and an arrival, even if both fall between two looks.
std::map<std::string, std::string> busDevices()
{
    std::map<std::string, std::string> devices;
    if (!simulatedBus())
        return devices;
    winshim::SimUsbBus &bus = winshim::SimUsbBus::instance();
    bus.refreshFromMachineIfDue();
    for (const auto &port : bus.plugged())
        devices[port->location + "#" + std::to_string(port->address)] = symbolicLink(*port);
    return devices;
}

// Filters for a handle or an instance get no bus events; the all-classes flag makes the filter's
// GUID irrelevant.
bool wantsUsbInterfaces(const CM_NOTIFY_FILTER &filter)
{
    if (filter.FilterType != CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE)
        return false;
    return (filter.Flags & CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES) ||
           filter.u.DeviceInterface.ClassGuid == GUID_DEVINTERFACE_USB_DEVICE;
}

// Compares the handle's value without following it, so a handle already freed can be asked about.
bool isLive(const Registrations &all, HCMNOTIFICATION registration)
{
    return std::find(all.live.begin(), all.live.end(), registration) != all.live.end();
}

// The event data of an interface event: the fixed part, then the link with its NUL.
std::vector<unsigned char> interfaceEvent(const std::string &link)
{
    const size_t linkOffset = offsetof(CM_NOTIFY_EVENT_DATA, u.DeviceInterface.SymbolicLink);
    // The link starts at byte 24, so one of 10 characters needs 24 + 11 * 2 = 46 bytes; an empty
    // one needs 26, and the structure's own size is used instead. The vector starts as zeros,
    // which supplies the NUL.
    std::vector<unsigned char> data(std::max(sizeof(CM_NOTIFY_EVENT_DATA), linkOffset + (link.size() + 1) * 2));
    auto *event = reinterpret_cast<CM_NOTIFY_EVENT_DATA *>(data.data());
    event->FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    event->u.DeviceInterface.ClassGuid = GUID_DEVINTERFACE_USB_DEVICE;
    WCHAR *text = reinterpret_cast<WCHAR *>(data.data() + linkOffset);
    for (size_t i = 0; i < link.size(); ++i)
        text[i] = WCHAR(static_cast<unsigned char>(link[i]));
    return data;
}

// Calls each wanted live registration without the lock held, marking it in flight meanwhile so that
// an unregistration on another thread waits for the call to end.
template <typename Wanted>
void deliver(std::unique_lock<std::mutex> &hold, CM_NOTIFY_ACTION action, std::vector<unsigned char> data,
             Wanted wanted)
{
    Registrations &all = registrations();
    // A copy, because callbacks can change the live list while the lock is open.
    const std::vector<HCMNOTIFICATION> targets = all.live;
    for (HCMNOTIFICATION registration : targets) {
        // An earlier callback in this round may have led to this registration being freed, so it
        // must be found live before its filter is read.
        if (!isLive(all, registration) || !wanted(registration->filter))
            continue;
        all.inFlight.push_back({registration, std::this_thread::get_id()});
        // Read before unlocking: a callback that unregisters itself frees the registration while
        // it runs. From then on only the handle's value is used.
        const PCM_NOTIFY_CALLBACK callback = registration->callback;
        PVOID context = registration->context;
        hold.unlock();
        callback(registration, context, action, reinterpret_cast<PCM_NOTIFY_EVENT_DATA>(data.data()),
                 DWORD(data.size()));
        hold.lock();
        // Searched for again, as other threads may have added or removed entries meanwhile. Just
        // one entry goes, since calls can be nested on a thread.
        for (auto it = all.inFlight.begin(); it != all.inFlight.end(); ++it) {
            if (it->registration == registration && it->thread == std::this_thread::get_id()) {
                all.inFlight.erase(it);
                break;
            }
        }
        all.changed.notify_all();
    }
}

// Removals go out before arrivals: from {A, B} to {B, C}, A is announced as gone, then C as come,
// and B is not mentioned.
void announceChanges(std::unique_lock<std::mutex> &hold, const std::map<std::string, std::string> &now)
{
    Registrations &all = registrations();
    const std::map<std::string, std::string> before = all.seen;
    all.seen = now;
    for (const auto &device : before)
        if (!now.count(device.first))
            deliver(hold, CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, interfaceEvent(device.second), wantsUsbInterfaces);
    for (const auto &device : now)
        if (!before.count(device.first))
            deliver(hold, CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, interfaceEvent(device.second), wantsUsbInterfaces);
}

// Runs while any registration lives, looking at the bus and announcing what came and went.
void watchBus()
{
    Registrations &all = registrations();
    std::unique_lock<std::mutex> hold(all.lock);
    while (!all.live.empty()) {
        // Waiting opens the lock; an unregistration signals changed, so the thread need not sit
        // out the period before it ends.
        all.changed.wait_for(hold, busLookPeriod);
        if (all.live.empty())
            break;
        // Reading the bus may mean reading the machine file, and registering or unregistering
        // should not wait for that.
        hold.unlock();
        const std::map<std::string, std::string> now = busDevices();
        hold.lock();
        announceChanges(hold, now);
    }
    // Cleared under the same hold of the lock that found the list empty, so a registration made
    // next starts a new watcher.
    all.watching = false;
}

bool forcedResult(CONFIGRET &result)
{
    const char *api = "CM_Register_Notification";
    // Looks before taking: a plan entry without a "result" stays untaken, and registering goes on
    // as usual.
    if (winshim::member(winshim::member(winshim::machineSetting("faults"), api), "result").is_null())
        return false;
    winshim::Json fault;
    if (!winshim::takeFault(api, fault))
        return false;
    result = CONFIGRET(winshim::intOf(winshim::member(fault, "result"), CR_FAILURE));
    return true;
}

} // namespace

CONFIGRET WINAPI CM_Register_Notification(PCM_NOTIFY_FILTER filter, PVOID context, PCM_NOTIFY_CALLBACK callback,
                                          PHCMNOTIFICATION notification)
{
    // A forced result comes before the argument checks, so it is returned even for null pointers.
    CONFIGRET forced = CR_SUCCESS;
    if (forcedResult(forced))
        return forced;
    if (!filter || !callback || !notification)
        return CR_INVALID_POINTER;
    if (filter->cbSize != sizeof(CM_NOTIFY_FILTER))
        return CR_INVALID_DATA;
    Registrations &all = registrations();
    // Taken before the lock: what is on the bus now is where this registration's events start.
    const std::map<std::string, std::string> now = busDevices();
    auto *registration = new HCMNOTIFICATION__{*filter, context, callback};
    std::lock_guard<std::mutex> hold(all.lock);
    all.live.push_back(registration);
    if (!all.watching) {
        all.watching = true;
        // Only the registration that starts a watcher sets the starting point; a running watcher
        // keeps its own last look.
        all.seen = now;
        // The new thread first needs the lock held here, so no callback can run before the
        // caller's handle is written.
        std::thread(watchBus).detach();
    }
    *notification = registration;
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Unregister_Notification(HCMNOTIFICATION notification)
{
    Registrations &all = registrations();
    std::unique_lock<std::mutex> hold(all.lock);
    auto found = std::find(all.live.begin(), all.live.end(), notification);
    // A null, unknown or already unregistered handle is refused here without being followed.
    if (found == all.live.end())
        return CR_INVALID_POINTER;
    // Removed before the wait, so no new call can begin for it and only those already running
    // remain to be waited for.
    all.live.erase(found);
    all.changed.notify_all();
    // A callback that unregisters its own registration cannot wait for itself.
    all.changed.wait(hold, [&] {
        return std::none_of(all.inFlight.begin(), all.inFlight.end(), [&](const InFlight &call) {
            return call.registration == notification && call.thread != std::this_thread::get_id();
        });
    });
    hold.unlock();
    delete notification;
    return CR_SUCCESS;
}

namespace winshim {

// Runs the callbacks on the calling thread, whatever their filters ask for, and returns when they
// have ended. The data has the interface form with an empty link for every action.
void cmNotifyAll(CM_NOTIFY_ACTION action)
{
    std::unique_lock<std::mutex> hold(registrations().lock);
    deliver(hold, action, interfaceEvent(std::string()), [](const CM_NOTIFY_FILTER &) { return true; });
}

// A registration stops counting as soon as its unregistration begins, even while that still waits
// for a callback.
int cmRegistrations()
{
    std::lock_guard<std::mutex> hold(registrations().lock);
    return int(registrations().live.size());
}

} // namespace winshim
