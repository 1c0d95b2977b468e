/*
 * Keeps the table of plugged ports, keyed by location, and changes it from three sides: direct
 * plug and unplug calls, delayed plugs that have fallen due, and the machine description read
 * again by refreshFromMachine. lock_ guards this state, and the methods ending in Locked expect it
 * to be held already. Unplugging clears a port's attached flag and drops it from the table, while
 * handles that share the port keep the object and see the flag. The free functions that follow set
 * faults on a single port or pass on to the shared bus.
 */
#include "winshim/usb/SimUsbBus.h"

#include "winshim/usb/SimUsbMachine.h"

#include <algorithm>
#include <cstdlib>

namespace winshim {

namespace {

// Limits how often event handling reads the description again; attached() does so on each call.
constexpr std::chrono::milliseconds machineRefreshPeriod{100};

} // namespace

// Bus 1 with ports 2 and 3 gives "1-2.3"; a device without ports is just "1".
std::string simUsbLocation(const SimUsbDevice &device)
{
    std::string text = std::to_string(device.bus);
    for (size_t i = 0; i < device.ports.size(); ++i)
        text += (i == 0 ? "-" : ".") + std::to_string(device.ports[i]);
    return text;
}

SimUsbBus &SimUsbBus::instance()
{
    static SimUsbBus bus;
    return bus;
}

void SimUsbBus::plug(const SimUsbDevice &device, bool fromMachine)
{
    std::lock_guard<std::mutex> hold(lock_);
    plugLocked(device, fromMachine);
}

void SimUsbBus::unplug(const std::string &location)
{
    std::lock_guard<std::mutex> hold(lock_);
    unplugLocked(location);
}

void SimUsbBus::unplugAll(bool fromMachine)
{
    std::lock_guard<std::mutex> hold(lock_);
    // The locations are gathered first because unplugLocked erases from ports_, which would upset
    // the loop over it.
    std::vector<std::string> gone;
    for (const auto &entry : ports_)
        if (entry.second->fromMachine == fromMachine)
            gone.push_back(entry.first);
    for (const std::string &location : gone)
        unplugLocked(location);
    // Pending plugs of the same origin go as well, or a device in the middle of a switch would
    // reappear later.
    later_.erase(std::remove_if(later_.begin(), later_.end(),
                                [&](const LaterPlug &plug) { return plug.fromMachine == fromMachine; }),
                 later_.end());
}

void SimUsbBus::plugLater(const SimUsbDevice &device, bool fromMachine, int ms)
{
    std::lock_guard<std::mutex> hold(lock_);
    // No timer runs: the entry waits until plugged() calls plugDueLocked, so the device appears at
    // the first look after the delay.
    later_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), device, fromMachine});
}

void SimUsbBus::plugDueLocked()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto it = later_.begin(); it != later_.end();) {
        if (it->due > now) {
            ++it;
            continue;
        }
        // The device is read out of the entry, so plugging comes before the erase. plugLocked does
        // not touch later_, which keeps the iterator valid.
        plugLocked(it->device, it->fromMachine);
        it = later_.erase(it);
    }
}

void SimUsbBus::plugLocked(const SimUsbDevice &device, bool fromMachine)
{
    const std::string location = simUsbLocation(device);
    // Whatever was at the location is detached first, so handles on it see their device as gone
    // even if the new one is identical.
    unplugLocked(location);
    auto port = std::make_shared<SimUsbPort>();
    port->description = device;
    port->location = location;
    port->address = nextAddress_++;
    port->fromMachine = fromMachine;
    ports_[location] = port;
}

void SimUsbBus::unplugLocked(const std::string &location)
{
    auto found = ports_.find(location);
    if (found == ports_.end())
        return;
    found->second->attached.store(false);
    ports_.erase(found);
}

std::vector<std::shared_ptr<SimUsbPort>> SimUsbBus::attached()
{
    // Must run before lock_ is taken, as refreshFromMachine locks it too and the mutex is not
    // recursive.
    refreshFromMachine();
    return plugged();
}

std::vector<std::shared_ptr<SimUsbPort>> SimUsbBus::plugged()
{
    std::lock_guard<std::mutex> hold(lock_);
    plugDueLocked();
    std::vector<std::shared_ptr<SimUsbPort>> ports;
    for (const auto &entry : ports_)
        ports.push_back(entry.second);
    return ports;
}

void SimUsbBus::refreshFromMachineIfDue()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The inner block ends the lock before the refresh below takes it again.
        if (std::chrono::steady_clock::now() - lastRefresh_ < machineRefreshPeriod)
            return;
    }
    refreshFromMachine();
}

// A device the file adds or describes anew is plugged in (in place of whatever was at its location),
// as a device that re-enumerates would be; one it no longer names is pulled out. The others are left
// alone: their handles and sessions go on, and an accessory they switched into stays one. Another
// machine file starts from none of the last one's devices.
void SimUsbBus::refreshFromMachine()
{
    std::string text;
    // The description is read before locking, so other threads do not wait on the bus for it.
    const std::vector<MachineUsbDevice> devices = machineUsbDevices(text);
    const char *file = std::getenv("WINSHIM_MACHINE");
    const std::string machine = file ? file : "";
    std::lock_guard<std::mutex> hold(lock_);
    lastRefresh_ = std::chrono::steady_clock::now();
    if (machine == machineFile_ && text == machineText_)
        return;
    // Has to precede the comparison below: the same text in another machine file would otherwise
    // pass for an unchanged device.
    if (machine != machineFile_)
        forgetMachineLocked();
    machineFile_ = machine;
    machineText_ = text;
    // The last of several entries at one location is the one plugged in.
    std::map<std::string, const MachineUsbDevice *> described;
    for (const MachineUsbDevice &device : devices)
        described[simUsbLocation(device.device)] = &device;
    // unplugMachineLocked leaves machineDevices_ alone, so it can be called from within this loop.
    for (const auto &before : machineDevices_)
        if (described.find(before.first) == described.end())
            unplugMachineLocked(before.first);
    std::map<std::string, std::string> texts;
    for (const auto &entry : described) {
        texts[entry.first] = entry.second->text;
        const auto before = machineDevices_.find(entry.first);
        // Equal text means the same device, so its port stays and so do the handles open on it.
        if (before != machineDevices_.end() && before->second == entry.second->text)
            continue;
        // This also cancels a pending return from a switch. plugLocked then displaces a device
        // plugged in by other means at that location.
        unplugMachineLocked(entry.first);
        plugLocked(entry.second->device, true);
    }
    // Replaced at the end, because the loops above compare with the previous texts.
    machineDevices_ = std::move(texts);
}

// Does the work of unplugAll(true), which cannot be called here because it would lock lock_ a
// second time.
void SimUsbBus::forgetMachineLocked()
{
    std::vector<std::string> gone;
    for (const auto &entry : ports_)
        if (entry.second->fromMachine)
            gone.push_back(entry.first);
    for (const std::string &location : gone)
        unplugLocked(location);
    later_.erase(std::remove_if(later_.begin(), later_.end(), [](const LaterPlug &plug) { return plug.fromMachine; }),
                 later_.end());
    machineDevices_.clear();
}

// A machine device pulled out does not come back from a switch it was making.
void SimUsbBus::unplugMachineLocked(const std::string &location)
{
    later_.erase(std::remove_if(later_.begin(), later_.end(),
                                [&](const LaterPlug &plug) {
                                    return plug.fromMachine && simUsbLocation(plug.device) == location;
                                }),
                 later_.end());
    const auto found = ports_.find(location);
    // A device that did not come from the machine description stays, even at the same location.
    if (found != ports_.end() && found->second->fromMachine)
        unplugLocked(location);
}

void SimUsbBus::holdAllocations(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        allocationsHeld_ = hold;
    }
    allocationsFreed_.notify_all();
}

void SimUsbBus::awaitAllocation()
{
    std::unique_lock<std::mutex> lock(lock_);
    // The count lets allocationsWaiting() show that a thread has really arrived here; wait gives
    // up the lock while it sleeps, so the count can be read.
    ++allocationsWaiting_;
    allocationsFreed_.wait(lock, [&] { return !allocationsHeld_; });
    --allocationsWaiting_;
}

int SimUsbBus::allocationsWaiting()
{
    std::lock_guard<std::mutex> lock(lock_);
    return allocationsWaiting_;
}

void SimUsbBus::addContext(SimUsbContext *context)
{
    std::lock_guard<std::mutex> hold(lock_);
    contexts_.insert(context);
}

void SimUsbBus::removeContext(SimUsbContext *context)
{
    std::lock_guard<std::mutex> hold(lock_);
    contexts_.erase(context);
}

void SimUsbBus::log(int level, const char *text)
{
    std::vector<std::pair<SimUsbContext *, libusb_log_cb>> listeners;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (SimUsbContext *context : contexts_) {
            // The order is bus lock, then context lock. Code that holds a context's lock must not
            // call into the bus, or two threads could block each other.
            std::lock_guard<std::mutex> holdContext(context->lock);
            // Higher levels are more talkative: a message of level 3 reaches contexts set to 3 or
            // 4, but not 2.
            if (context->logCallback && level <= context->logLevel)
                listeners.emplace_back(context, context->logCallback);
        }
    }
    // Callbacks run with both locks released, so they may call back into the bus or their context.
    for (const auto &listener : listeners)
        listener.second(reinterpret_cast<libusb_context *>(listener.first), libusb_log_level(level), text);
}

std::shared_ptr<SimUsbPort> SimUsbBus::port(const std::string &location)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto found = ports_.find(location);
    return found == ports_.end() ? nullptr : found->second;
}

bool simUsbIsAccessory(const SimUsbDevice &device)
{
    // returnedAccessory sets this vendor but takes the product from the plan, so the result counts
    // as an accessory when that product lies in this range.
    return device.vendorId == 0x18D1 && device.productId >= 0x2D00 && device.productId <= 0x2D05;
}

std::string simUsbBridgePath(const std::string &location)
{
    const char *machine = std::getenv("WINSHIM_MACHINE");
    std::string folder = machine && *machine ? std::string(machine) : std::string("/tmp/machine");
    // Puts the socket beside the machine file: /run/sim/machine.json and location 1-2 give
    // /run/sim/usb-1-2.sock.
    folder = folder.substr(0, folder.rfind('/'));
    return (folder.empty() ? std::string(".") : folder) + "/usb-" + location + ".sock";
}

namespace {

// Runs change on the port under its faultLock. A location with nothing plugged in is passed over
// silently, so faults have to be set after plugging in.
template <typename F>
void withFaults(const std::string &location, F change)
{
    std::shared_ptr<SimUsbPort> port = SimUsbBus::instance().port(location);
    if (!port)
        return;
    std::lock_guard<std::mutex> hold(port->faultLock);
    change(*port);
}

} // namespace

void simUsbForceStatus(const std::string &location, uint8_t endpoint, int status, int times)
{
    withFaults(location, [&](SimUsbPort &port) {
        port.endpointFaults[endpoint].forcedStatus = status;
        port.endpointFaults[endpoint].forcedTimes = times;
    });
}

void simUsbRefuseSubmissions(const std::string &location, uint8_t endpoint, int error, int times)
{
    withFaults(location, [&](SimUsbPort &port) {
        port.endpointFaults[endpoint].refusals = times;
        port.endpointFaults[endpoint].refusalError = error;
    });
}

void simUsbHoldCompletions(const std::string &location, uint8_t endpoint, bool hold)
{
    std::vector<SimTransfer *> released;
    withFaults(location, [&](SimUsbPort &port) {
        SimEndpointFaults &faults = port.endpointFaults[endpoint];
        faults.held = hold;
        if (!hold)
            released.swap(faults.heldCompletions);
    });
    // Delivered after faultLock has been released; the swap above made sure that each transfer is
    // taken from the port once.
    for (SimTransfer *transfer : released)
        simDeliverNow(transfer);
}

void simUsbShortWrite(const std::string &location, uint8_t endpoint, int bytes)
{
    withFaults(location, [&](SimUsbPort &port) { port.endpointFaults[endpoint].shortWrite = bytes; });
}

void simUsbStickCancels(const std::string &location, bool stuck)
{
    std::vector<SimTransfer *> released;
    withFaults(location, [&](SimUsbPort &port) {
        port.cancelsStuck = stuck;
        if (!stuck)
            released.swap(port.stuckCancels);
    });
    for (SimTransfer *transfer : released) {
        // The held-back cancellation is finished here, and the result must be in the transfer
        // before it is delivered.
        transfer->inFlight = false;
        transfer->transfer.status = LIBUSB_TRANSFER_CANCELLED;
        transfer->transfer.actual_length = 0;
        simDeliverNow(transfer);
    }
}

int simUsbRawIoCalls(const std::string &location)
{
    // Stays 0 when nothing is plugged in at the location.
    int calls = 0;
    withFaults(location, [&](SimUsbPort &port) { calls = port.rawIoCalls; });
    return calls;
}

void simUsbHoldAllocations(bool hold)
{
    SimUsbBus::instance().holdAllocations(hold);
}

int simUsbAllocationsWaiting()
{
    return SimUsbBus::instance().allocationsWaiting();
}

int simUsbListings()
{
    return SimUsbBus::instance().listings();
}

void simUsbPlug(const SimUsbDevice &device)
{
    // false marks the device as not from the machine description, so a refresh removes it only if
    // the description puts a new or changed device at its location.
    SimUsbBus::instance().plug(device, false);
}

void simUsbUnplug(const std::string &location)
{
    SimUsbBus::instance().unplug(location);
}

void simUsbUnplugAll()
{
    SimUsbBus::instance().unplugAll(false);
}

void simUsbLog(int level, const char *text)
{
    SimUsbBus::instance().log(level, text);
}

} // namespace winshim
