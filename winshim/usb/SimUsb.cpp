/*
 * Carries out libusb's calls on top of SimUsbBus, handing out its own context, device and handle
 * objects cast to libusb's opaque pointers. A listing makes one reference-counted device object
 * per context and port; opening it gives a handle with a further reference, and transfers
 * submitted on the handle go to its SimUsbEngine. Finished work waits in the context's queue until
 * a thread handles events. A port is shared by all contexts, so claims are kept on the port under
 * its claimLock, while queue, interruption and log settings belong to the context and its lock.
 * Handles must be closed before their context is ended.
 */
#include "winshim/usb/SimUsb.h"

#include "winshim/machine/Machine.h"

#include "winshim/usb/SimUsbBus.h"
#include "winshim/usb/SimUsbConfig.h"
#include "winshim/usb/SimUsbEngine.h"

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace winshim::simusb {

namespace {

// Drops one reference. fetch_sub returns the count from before the subtraction, so 1 means that
// the last holder has let go.
void releaseDevice(SimUsbDeviceRef *device)
{
    if (device->refs.fetch_sub(1) == 1)
        delete device;
}

// This context's object for port, made on first sight; the caller gets a reference of its own.
SimUsbDeviceRef *deviceFor(SimUsbContext *context, const std::shared_ptr<SimUsbPort> &port)
{
    std::lock_guard<std::mutex> hold(context->devicesLock);
    // A port not seen before gets a null entry from operator[], and the reference to that slot
    // lets the new object be stored in place.
    SimUsbDeviceRef *&device = context->devices[port.get()];
    if (!device) {
        device = new SimUsbDeviceRef;
        device->context = context;
        // Holding the port also keeps its address, the key of this map, from being reused for
        // another port while the entry exists.
        device->port = port;
    }
    // This one is for the caller, on top of the reference the map holds until forgetDetached or
    // libusb_exit gives it back.
    device->refs.fetch_add(1);
    return device;
}

// Devices that left the bus are forgotten by the context at its next listing.
void forgetDetached(SimUsbContext *context)
{
    std::lock_guard<std::mutex> hold(context->devicesLock);
    for (auto it = context->devices.begin(); it != context->devices.end();) {
        if (it->second->port->attached.load()) {
            ++it;
            continue;
        }
        // Gives up the map's reference and no more: an open handle or a list not yet freed can
        // keep the object alive. It has to come before the erase, which invalidates the iterator.
        releaseDevice(it->second);
        it = context->devices.erase(it);
    }
}

// Takes the interface number as a position in the first configuration: with two interfaces there,
// 0 and 1 exist and 2 does not. A device without configurations has none.
bool interfaceExists(const SimUsbDevice &device, int interfaceNumber)
{
    return !device.configurations.empty() && interfaceNumber >= 0 &&
           size_t(interfaceNumber) < device.configurations.front().interfaces.size();
}

// The indexes must match the ones libusb_get_device_descriptor puts into iManufacturer, iProduct
// and iSerialNumber. Null means that the device has no such string.
const std::string *stringAt(const SimUsbDevice &device, uint8_t index)
{
    switch (index) {
    case 1: return device.manufacturer.empty() ? nullptr : &device.manufacturer;
    case 2: return device.product.empty() ? nullptr : &device.product;
    case 3: return device.serial.empty() ? nullptr : &device.serial;
    default: return nullptr;
    }
}

// Windows gives a device whose interface a handle has claimed to that handle alone: a second open
// is refused and leaves the first handle, and an accessory's bridge, as they were.
bool claimedByAHandle(SimUsbPort &port)
{
    std::lock_guard<std::mutex> hold(port.claimLock);
    return !port.claims.empty();
}

// A timed error lasts only its ms after the device was plugged in.
int plannedError(const SimUsbPort &port, int error, int ms)
{
    if (error == 0 || ms <= 0)
        return error;
    // With error -3 and ms 500, a call 200 ms after plugging in gets -3 and one after 700 ms gets
    // 0. With ms at 0 or below, the test above makes the error permanent.
    return std::chrono::steady_clock::now() - port.pluggedAt < std::chrono::milliseconds(ms) ? error : 0;
}

// The device as it comes back from the switch: Google's accessory with one vendor-class interface.
SimUsbDevice returnedAccessory(const SimUsbDevice &phone)
{
    const SimUsbAccessorySwitch &plan = phone.accessorySwitch;
    // Starting from a copy keeps the bus and port numbers, so the accessory comes back at the
    // phone's location.
    SimUsbDevice accessory = phone;
    accessory.vendorId = 0x18D1;
    accessory.productId = plan.returnProduct;
    // Without a serial of its own in the plan, the accessory keeps the phone's.
    if (!plan.returnSerial.empty())
        accessory.serial = plan.returnSerial;
    // The copy brought the phone's switching plan along; the accessory starts with a default one.
    accessory.accessorySwitch = SimUsbAccessorySwitch();
    SimUsbAltSetting bulk;
    bulk.interfaceClass = 0xFF;
    bulk.interfaceSubClass = 0xFF;
    bulk.interfaceProtocol = 0x00;
    bulk.endpoints = {{plan.returnIn, 2, 512}, {plan.returnOut, 2, 512}};
    SimUsbConfiguration configuration;
    configuration.interfaces = {SimUsbInterface{{bulk}}};
    // Replaces all of the phone's configurations, which leaves interface 0 as the one interface
    // that can be claimed.
    accessory.configurations = {configuration};
    return accessory;
}

// The three requests of the accessory protocol that a phone in its normal mode answers.
constexpr uint8_t aoaGetProtocol = 51;
constexpr uint8_t aoaSendString = 52;
constexpr uint8_t aoaStart = 53;

int answerVersion(const SimUsbAccessorySwitch &plan, unsigned char *data, uint16_t length)
{
    // A negative version stalls the request. Version 0 is still answered, although takeString and
    // takeStart stall for it.
    if (plan.version < 0)
        return LIBUSB_ERROR_PIPE;
    if (!data || length < 2)
        return LIBUSB_ERROR_OVERFLOW;
    // Low byte first: version 2 is sent as 02 00.
    data[0] = uint8_t(plan.version & 0xFF);
    data[1] = uint8_t(plan.version >> 8);
    return 2;
}

int takeString(const SimUsbPort &port, uint16_t index, const unsigned char *data, uint16_t length)
{
    const SimUsbAccessorySwitch &plan = port.description.accessorySwitch;
    if (plan.version <= 0 || int(index) == plan.refuseString)
        return LIBUSB_ERROR_PIPE;
    const char *text = reinterpret_cast<const char *>(data);
    // strnlen stops at the terminator or at length, whichever comes first, so text sent without a
    // terminator is not read past its end.
    const std::string value = data ? std::string(text, strnlen(text, length)) : std::string();
    observe("usbAccessoryStrings", Json{{"location", port.location}, {"index", int(index)}, {"text", value}});
    // Reports the whole length sent, terminator included, and not the length of the text, as a
    // control transfer counts bytes moved.
    return length;
}

// Plays the phone's switch: it leaves the bus at once and, if planned, returns later as an
// accessory. The caller's handle stays on the old port, which is detached from then on, so the
// program has to list and open the device again.
int takeStart(const SimUsbPort &port)
{
    const SimUsbAccessorySwitch &plan = port.description.accessorySwitch;
    if (plan.version <= 0 || plan.refuseStart)
        return LIBUSB_ERROR_PIPE;
    SimUsbBus &bus = SimUsbBus::instance();
    bus.unplug(port.location);
    // A negative delay queues no return, which plays a phone that vanishes during the switch.
    if (plan.returnAfterMs >= 0)
        bus.plugLater(returnedAccessory(port.description), port.fromMachine, plan.returnAfterMs);
    return 0;
}

} // namespace

int libusb_init(libusb_context **context)
{
    // There is no default context here: unlike the library, this call refuses a null pointer.
    if (!context)
        return LIBUSB_ERROR_INVALID_PARAM;
    SimUsbContext *own = new SimUsbContext;
    // Registering the context is what lets SimUsbBus::log reach its callback.
    SimUsbBus::instance().addContext(own);
    *context = reinterpret_cast<libusb_context *>(own);
    return LIBUSB_SUCCESS;
}

void libusb_exit(libusb_context *context)
{
    SimUsbContext *own = simUsbContext(context);
    if (!own)
        return;
    // The context leaves the bus's set before anything is freed, because SimUsbBus::log walks that
    // set and locks each context in it.
    SimUsbBus::instance().removeContext(own);
    for (auto &entry : own->devices)
        releaseDevice(entry.second);
    delete own;
}

int libusb_set_option(libusb_context *context, enum libusb_option option, ...)
{
    SimUsbContext *own = simUsbContext(context);
    // Tested before the variable arguments are touched, as the int read below is what the log
    // level option passes.
    if (option != LIBUSB_OPTION_LOG_LEVEL)
        return LIBUSB_ERROR_NOT_SUPPORTED;
    va_list arguments;
    va_start(arguments, option);
    const int level = va_arg(arguments, int);
    va_end(arguments);
    if (level < LIBUSB_LOG_LEVEL_NONE || level > LIBUSB_LOG_LEVEL_DEBUG)
        return LIBUSB_ERROR_INVALID_PARAM;
    // Without a context the level is checked but stored nowhere.
    if (own) {
        std::lock_guard<std::mutex> hold(own->lock);
        own->logLevel = level;
    }
    return LIBUSB_SUCCESS;
}

void libusb_set_log_cb(libusb_context *context, libusb_log_cb callback, int mode)
{
    SimUsbContext *own = simUsbContext(context);
    // Callbacks are kept per context, so a request without LIBUSB_LOG_CB_CONTEXT in its mode
    // changes nothing. A null callback is stored and silences the context.
    if (!own || !(mode & LIBUSB_LOG_CB_CONTEXT))
        return;
    std::lock_guard<std::mutex> hold(own->lock);
    own->logCallback = callback;
}

const struct libusb_version *libusb_get_version()
{
    // Static, so the returned pointer stays valid. The numbers are major, minor, micro and nano.
    static const libusb_version version = {1, 0, 27, 0, "", "simulated bus"};
    return &version;
}

const char *libusb_error_name(int code)
{
    switch (code) {
    // Both names are given because libusb uses 0 for a successful call and for a completed
    // transfer.
    case LIBUSB_SUCCESS: return "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED";
    case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM: return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS: return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND: return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY: return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW: return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE: return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED: return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM: return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER: return "LIBUSB_ERROR_OTHER";
    default: return "**UNKNOWN**";
    }
}

// Completions run only here, on the thread handling events, as with the library. The wait ends at
// the time-out, at an interruption (which is then used up) or when work arrives.
int libusb_handle_events_timeout_completed(libusb_context *context, struct timeval *timeout, int *completed)
{
    SimUsbContext *own = simUsbContext(context);
    if (!own)
        return LIBUSB_ERROR_INVALID_PARAM;
    // Lets a program that merely handles events notice devices added to or removed from the
    // machine description. It comes before own->lock is taken because it locks the bus.
    SimUsbBus::instance().refreshFromMachineIfDue();
    // A timeout of {1, 500000} waits 1.5 seconds; a null one waits up to 60 seconds.
    const auto wait = timeout ? std::chrono::seconds(timeout->tv_sec) + std::chrono::microseconds(timeout->tv_usec)
                              : std::chrono::microseconds(60000000);
    std::deque<std::function<void()>> work;
    {
        std::unique_lock<std::mutex> hold(own->lock);
        // The condition is tested on entry and after each wake-up, so work queued earlier ends the
        // wait at once and a spurious wake-up does not. Setting *completed wakes nobody by itself.
        own->wake.wait_for(hold, wait, [&] {
            return own->interrupted || !own->completions.empty() || (completed && *completed);
        });
        // An interruption goes before queued completions, which stay in the queue for the next
        // call.
        if (own->interrupted) {
            own->interrupted = false;
            return LIBUSB_ERROR_INTERRUPTED;
        }
        // Emptying the queue by a swap lets the callbacks run without own->lock, so they can use
        // calls that take it. Work queued while they run is left for the next call.
        work.swap(own->completions);
    }
    for (std::function<void()> &completion : work)
        completion();
    return LIBUSB_SUCCESS;
}

void libusb_interrupt_event_handler(libusb_context *context)
{
    SimUsbContext *own = simUsbContext(context);
    if (!own)
        return;
    std::lock_guard<std::mutex> hold(own->lock);
    // The flag outlasts the notification: if no thread is waiting now, the next one to handle
    // events returns at once.
    own->interrupted = true;
    own->wake.notify_all();
}

ssize_t libusb_get_device_list(libusb_context *context, libusb_device ***list)
{
    SimUsbContext *own = simUsbContext(context);
    if (!own || !list)
        return LIBUSB_ERROR_INVALID_PARAM;
    SimUsbBus::instance().countListing();
    const std::vector<std::shared_ptr<SimUsbPort>> ports = SimUsbBus::instance().attached();
    // Done after attached(), which may itself have just pulled out devices on reading the machine
    // description.
    forgetDetached(own);
    // The extra zeroed slot is the null that ends the list; libusb_free_device_list walks until it
    // meets it. The returned count leaves it out.
    auto **devices = static_cast<libusb_device **>(std::calloc(ports.size() + 1, sizeof(libusb_device *)));
    if (!devices)
        return LIBUSB_ERROR_NO_MEM;
    for (size_t i = 0; i < ports.size(); ++i)
        devices[i] = reinterpret_cast<libusb_device *>(deviceFor(own, ports[i]));
    *list = devices;
    return ssize_t(ports.size());
}

void libusb_free_device_list(libusb_device **list, int unrefDevices)
{
    if (!list)
        return;
    // Gives back the reference that each entry received from deviceFor. With 0 those references
    // pass to the caller, who must drop them one by one.
    if (unrefDevices)
        for (libusb_device **device = list; *device; ++device)
            releaseDevice(simUsbDeviceRef(*device));
    std::free(list);
}

libusb_device *libusb_ref_device(libusb_device *device)
{
    simUsbDeviceRef(device)->refs.fetch_add(1);
    return device;
}

void libusb_unref_device(libusb_device *device)
{
    if (device)
        releaseDevice(simUsbDeviceRef(device));
}

uint8_t libusb_get_bus_number(libusb_device *device)
{
    return simUsbDeviceRef(device)->port->description.bus;
}

uint8_t libusb_get_device_address(libusb_device *device)
{
    // Comes from the bus's running counter at plug-in and not from the location, so it can differ
    // after a replug.
    return simUsbDeviceRef(device)->port->address;
}

int libusb_get_port_numbers(libusb_device *device, uint8_t *ports, int length)
{
    const std::vector<uint8_t> &own = simUsbDeviceRef(device)->port->description.ports;
    if (length <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    // A short buffer is refused whole: a path of three ports with length 2 gives the error and
    // writes nothing.
    if (own.size() > size_t(length))
        return LIBUSB_ERROR_OVERFLOW;
    std::copy(own.begin(), own.end(), ports);
    return int(own.size());
}

int libusb_get_device_descriptor(libusb_device *device, struct libusb_device_descriptor *descriptor)
{
    const SimUsbDevice &own = simUsbDeviceRef(device)->port->description;
    *descriptor = {};
    descriptor->bLength = LIBUSB_DT_DEVICE_SIZE;
    descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
    descriptor->bcdUSB = own.bcdUSB;
    descriptor->bDeviceClass = own.deviceClass;
    descriptor->bDeviceSubClass = own.deviceSubClass;
    descriptor->bDeviceProtocol = own.deviceProtocol;
    descriptor->bMaxPacketSize0 = 64;
    descriptor->idVendor = own.vendorId;
    descriptor->idProduct = own.productId;
    descriptor->bcdDevice = 0x0100;
    // Index 0 is USB's way of saying that there is no such string; the others are those stringAt
    // understands.
    descriptor->iManufacturer = own.manufacturer.empty() ? 0 : 1;
    descriptor->iProduct = own.product.empty() ? 0 : 2;
    descriptor->iSerialNumber = own.serial.empty() ? 0 : 3;
    descriptor->bNumConfigurations = uint8_t(own.configurations.size());
    return LIBUSB_SUCCESS;
}

int libusb_get_active_config_descriptor(libusb_device *device, struct libusb_config_descriptor **config)
{
    // The first configuration counts as the active one. The call is qualified because the argument
    // types also bring in the library's global function of the same name, which would make a plain
    // call ambiguous.
    return simusb::libusb_get_config_descriptor(device, 0, config);
}

int libusb_get_config_descriptor(libusb_device *device, uint8_t index, struct libusb_config_descriptor **config)
{
    const SimUsbDevice &own = simUsbDeviceRef(device)->port->description;
    if (index >= own.configurations.size())
        return LIBUSB_ERROR_NOT_FOUND;
    *config = makeConfigDescriptor(own.configurations[index]);
    return LIBUSB_SUCCESS;
}

void libusb_free_config_descriptor(struct libusb_config_descriptor *config)
{
    freeConfigDescriptor(config);
}

int libusb_open(libusb_device *device, libusb_device_handle **handle)
{
    SimUsbDeviceRef *own = simUsbDeviceRef(device);
    if (!own || !handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (!own->port->attached.load())
        return LIBUSB_ERROR_NO_DEVICE;
    // Recorded ahead of the planned error and the claim test, so refused attempts are observed
    // too, but not attempts on a detached device.
    observe("usbOpens", Json{{"location", own->port->location}});
    const SimUsbDevice &description = own->port->description;
    if (const int error = plannedError(*own->port, description.openError, description.openErrorMs))
        return error;
    // Opening alone blocks nobody: several handles can be open on a port until one of them claims
    // an interface.
    if (claimedByAHandle(*own->port))
        return LIBUSB_ERROR_ACCESS;
    SimUsbHandle *opened = new SimUsbHandle;
    // The handle's own reference lets the caller free the device list while the handle is open;
    // libusb_close gives it back.
    opened->device = simUsbDeviceRef(simusb::libusb_ref_device(device));
    // An accessory's bridge listens from the open on, so the tablet can connect before any transfer.
    if (simUsbIsAccessory(own->port->description))
        opened->engine = std::make_unique<SimUsbEngine>(own->context, own->port);
    *handle = reinterpret_cast<libusb_device_handle *>(opened);
    return LIBUSB_SUCCESS;
}

void libusb_close(libusb_device_handle *handle)
{
    SimUsbHandle *own = simUsbHandle(handle);
    if (!own)
        return;
    {
        SimUsbPort &port = *own->device->port;
        std::lock_guard<std::mutex> hold(port.claimLock);
        // The set holds just this handle's claims, so those of other handles on the port stay.
        for (int interfaceNumber : own->claimed)
            port.claims.erase(interfaceNumber);
    }
    // The engine ends after claimLock has been released and while the handle still holds its
    // device object.
    own->engine.reset();
    releaseDevice(own->device);
    delete own;
}

libusb_device *libusb_get_device(libusb_device_handle *handle)
{
    // Adds no reference: the caller must take one to use the device after the handle is closed.
    return reinterpret_cast<libusb_device *>(simUsbHandle(handle)->device);
}

int libusb_claim_interface(libusb_device_handle *handle, int interfaceNumber)
{
    SimUsbHandle *own = simUsbHandle(handle);
    SimUsbPort &port = *own->device->port;
    if (!port.attached.load())
        return LIBUSB_ERROR_NO_DEVICE;
    if (const int error = plannedError(port, port.description.claimError, port.description.claimErrorMs))
        return error;
    if (!interfaceExists(port.description, interfaceNumber))
        return LIBUSB_ERROR_NOT_FOUND;
    std::lock_guard<std::mutex> hold(port.claimLock);
    auto found = port.claims.find(interfaceNumber);
    // Claiming an interface again through the same handle succeeds; a different handle is told
    // that it is busy.
    if (found != port.claims.end() && found->second != own)
        return LIBUSB_ERROR_BUSY;
    // The claim is noted twice: the port's map shows who owns the interface, and the handle's set
    // tells libusb_close what to give back.
    port.claims[interfaceNumber] = own;
    own->claimed.insert(interfaceNumber);
    return LIBUSB_SUCCESS;
}

int libusb_release_interface(libusb_device_handle *handle, int interfaceNumber)
{
    SimUsbHandle *own = simUsbHandle(handle);
    // Checking the handle's own set first keeps it from releasing an interface that another handle
    // claimed.
    if (own->claimed.erase(interfaceNumber) == 0)
        return LIBUSB_ERROR_NOT_FOUND;
    SimUsbPort &port = *own->device->port;
    {
        std::lock_guard<std::mutex> hold(port.claimLock);
        port.claims.erase(interfaceNumber);
    }
    // The claim is dropped even when the device has gone; the result merely reports the loss.
    return port.attached.load() ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE;
}

int libusb_get_string_descriptor_ascii(libusb_device_handle *handle, uint8_t index, unsigned char *data,
                                       int length)
{
    SimUsbHandle *own = simUsbHandle(handle);
    // Index 0 is refused because in USB it stands for the list of languages and not for a text.
    if (!data || length <= 0 || index == 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    const SimUsbPort &port = *own->device->port;
    if (!port.attached.load())
        return LIBUSB_ERROR_NO_DEVICE;
    const std::string *text = stringAt(port.description, index);
    if (!text)
        return LIBUSB_ERROR_PIPE; // the device stalls a request for a string it does not have
    // One byte is kept for the terminator: "Phone" with length 4 becomes "Pho" and returns 3. A
    // length of 1 stores just the terminator and returns 0.
    const size_t n = std::min(text->size(), size_t(length - 1));
    std::memcpy(data, text->data(), n);
    data[n] = 0;
    return int(n);
}

// Devices in accessory mode, and every request but the accessory protocol's, stall.
int libusb_control_transfer(libusb_device_handle *handle, uint8_t requestType, uint8_t request, uint16_t,
                            uint16_t index, unsigned char *data, uint16_t length, unsigned int)
{
    SimUsbHandle *own = simUsbHandle(handle);
    if (!own)
        return LIBUSB_ERROR_INVALID_PARAM;
    // takeStart takes the port off the bus while still reading from it, and this reference keeps
    // it in existence meanwhile.
    std::shared_ptr<SimUsbPort> port = own->device->port;
    if (!port->attached.load())
        return LIBUSB_ERROR_NO_DEVICE;
    if (simUsbIsAccessory(port->description))
        return LIBUSB_ERROR_PIPE;
    // In the request type, 0xC0 is a vendor request to the device that reads data, and 0x40 one
    // that writes.
    if (requestType == 0xC0 && request == aoaGetProtocol)
        return answerVersion(port->description.accessorySwitch, data, length);
    if (requestType == 0x40 && request == aoaSendString)
        return takeString(*port, index, data, length);
    if (requestType == 0x40 && request == aoaStart)
        return takeStart(*port);
    return LIBUSB_ERROR_PIPE;
}

struct libusb_transfer *libusb_alloc_transfer(int isoPackets)
{
    if (isoPackets < 0)
        return nullptr;
    // Blocks the calling thread for as long as simUsbHoldAllocations(true) is in force.
    SimUsbBus::instance().awaitAllocation();
    // The packet descriptors lie behind the transfer in the same block, since libusb_transfer ends
    // in an array of variable length. Three packets add room for three descriptors.
    void *memory = std::calloc(1, sizeof(SimTransfer) + size_t(isoPackets) * sizeof(libusb_iso_packet_descriptor));
    if (!memory)
        return nullptr;
    // Built in place on calloc's memory, so libusb_free_transfer has to run the destructor itself
    // and then call free.
    SimTransfer *transfer = new (memory) SimTransfer;
    transfer->transfer.num_iso_packets = isoPackets;
    return &transfer->transfer;
}

int libusb_submit_transfer(struct libusb_transfer *transfer)
{
    SimUsbHandle *handle = transfer ? simUsbHandle(transfer->dev_handle) : nullptr;
    if (!handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (!handle->device->port->attached.load())
        return LIBUSB_ERROR_NO_DEVICE;
    // An accessory already got its engine in libusb_open; for other devices the first submission
    // makes it.
    if (!handle->engine)
        handle->engine = std::make_unique<SimUsbEngine>(handle->device->context, handle->device->port);
    return handle->engine->submit(simTransfer(transfer));
}

int libusb_cancel_transfer(struct libusb_transfer *transfer)
{
    SimUsbHandle *handle = transfer ? simUsbHandle(transfer->dev_handle) : nullptr;
    // Without an engine nothing was ever submitted on this handle, so there is nothing to cancel.
    if (!handle || !handle->engine)
        return LIBUSB_ERROR_NOT_FOUND;
    return handle->engine->cancel(simTransfer(transfer));
}

void libusb_free_transfer(struct libusb_transfer *transfer)
{
    if (!transfer)
        return;
    // With this flag the buffer belongs to the transfer and must come from malloc or a relative.
    // The flags are read here, before the transfer is destroyed.
    if (transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER)
        std::free(transfer->buffer);
    SimTransfer *own = simTransfer(transfer);
    own->~SimTransfer();
    std::free(own);
}

// The endpoint is not looked at: the answer holds for the whole device.
int libusb_endpoint_supports_raw_io(libusb_device_handle *handle, uint8_t)
{
    return simUsbHandle(handle)->device->port->description.rawIoSupport;
}

int libusb_endpoint_set_raw_io(libusb_device_handle *handle, uint8_t, int)
{
    SimUsbPort &port = *simUsbHandle(handle)->device->port;
    std::lock_guard<std::mutex> hold(port.faultLock);
    // Counted whatever the planned result is, so simUsbRawIoCalls includes calls that fail.
    ++port.rawIoCalls;
    return port.description.rawIoSetResult;
}

int libusb_get_max_raw_io_transfer_size(libusb_device_handle *handle, uint8_t)
{
    return simUsbHandle(handle)->device->port->description.rawIoMaxSize;
}

} // namespace winshim::simusb
