#include "server/usb/UsbAoaHost.h"

#include "server/base/ProcessStop.h"
#include "server/base/SteadyClock.h"
#include "server/usb/UsbActiveConfig.h"
#include "server/usb/UsbAndroidIds.h"
#include "server/usb/UsbDeviceHandle.h"
#include "server/usb/UsbDeviceList.h"
#include "server/usb/UsbDeviceLocation.h"
#include "server/usb/UsbFault.h"
#include "server/usb/UsbFormat.h"
#include "server/usb/UsbLib.h"
#include "server/usb/UsbLog.h"
#include "server/usb/UsbPipeEndpoints.h"
#include "server/usb/WindowsUsbNode.h"

#include <algorithm>

namespace Vymora {

namespace {

constexpr unsigned controlTimeoutMs = 1000;
constexpr int openFaultsBeforeRebuild = 10;

// The pause before a step that has work waiting, in ms.
constexpr int soonMs = 100;

// The accessory protocol's requests.
constexpr uint8_t requestTypeVendorIn = 0xC0;
constexpr uint8_t requestTypeVendorOut = 0x40;
constexpr uint8_t aoaGetProtocol = 51;
constexpr uint8_t aoaSendString = 52;
constexpr uint8_t aoaStart = 53;

constexpr uint8_t accessoryClass = 0xFF;
constexpr uint8_t accessorySubClass = 0xFF;
constexpr uint8_t accessoryProtocol = 0x00;
constexpr uint16_t defaultPacketSize = 512;

const char *const defaultDescription = "Halvorne Vare";
const char *const defaultSerial = "0001";

// The identity strings by their index in the accessory protocol.
enum IdentityIndex { Manufacturer, Model, Description, Version, Uri, Serial, IdentityCount };

std::string errorName(int error)
{
    return usbLib()->libusb_error_name(error);
}

std::string identityText(int index)
{
    switch (index) {
    case Manufacturer: return "Halvorne";
    case Model: return "Vymora";
    case Description: return usbAccessoryDescription().empty() ? defaultDescription : usbAccessoryDescription();
    case Version: return "26.8.14";
    case Uri: return "https://halvorne.com/vymora/zt4";
    default: return usbAccessorySerial().empty() ? defaultSerial : usbAccessorySerial();
    }
}

// The two strings a user recognises the computer by are shown as they are sent.
void logIdentity(int index, const std::string &text)
{
    if (index == Description)
        UsbLog::info("accessory identity: this computer is \"" + text + "\"");
    else if (index == Serial)
        UsbLog::info("accessory identity: known on the network as \"" + text + "\"");
}

bool isBulk(const libusb_endpoint_descriptor &endpoint)
{
    return (endpoint.bmAttributes & 0x03) == LIBUSB_TRANSFER_TYPE_BULK;
}

bool isIn(const libusb_endpoint_descriptor &endpoint)
{
    return (endpoint.bEndpointAddress & 0x80) != 0;
}

bool isAccessorySetting(const libusb_interface_descriptor &setting)
{
    return setting.bInterfaceClass == accessoryClass && setting.bInterfaceSubClass == accessorySubClass &&
           setting.bInterfaceProtocol == accessoryProtocol && setting.bNumEndpoints > 0;
}

// The first bulk IN and bulk OUT endpoint of setting; false when it lacks either.
bool bulkPair(const libusb_interface_descriptor &setting, UsbPipeEndpoints &found)
{
    UsbPipeEndpoints endpoints;
    for (int e = 0; e < setting.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor &endpoint = setting.endpoint[e];
        if (!isBulk(endpoint))
            continue;
        if (isIn(endpoint) && endpoints.inEndpoint == 0) {
            endpoints.inEndpoint = endpoint.bEndpointAddress;
            endpoints.inPacketSize = endpoint.wMaxPacketSize ? endpoint.wMaxPacketSize : defaultPacketSize;
        } else if (!isIn(endpoint) && endpoints.outEndpoint == 0) {
            endpoints.outEndpoint = endpoint.bEndpointAddress;
        }
    }
    if (endpoints.inEndpoint == 0 || endpoints.outEndpoint == 0)
        return false;
    endpoints.interfaceNumber = setting.bInterfaceNumber;
    found = endpoints;
    return true;
}

// The accessory interface of the device's active configuration: the first vendor-class setting with
// a bulk pair. False when there is none, or no active configuration.
bool findAccessoryInterface(libusb_device *device, UsbPipeEndpoints &found)
{
    const UsbActiveConfig config(device);
    if (!config)
        return false;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface &interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a)
            if (isAccessorySetting(interface.altsetting[a]) && bulkPair(interface.altsetting[a], found))
                return true;
    }
    return false;
}

// The detail of an open or claim refusal, with what Windows says about the device's node (of the
// interface, or of the whole device for -1).
std::string refusalDetail(const std::string &what, const UsbCandidate &candidate, int interfaceNumber)
{
    const std::string diagnosis = diagnoseWindowsNode(candidate.vendorId, candidate.productId, interfaceNumber);
    return diagnosis.empty() ? what : what + ": " + diagnosis;
}

bool hasAccessory(const std::vector<UsbCandidate> &candidates)
{
    return std::any_of(candidates.begin(), candidates.end(), [](const UsbCandidate &c) { return c.isAccessory; });
}

} // namespace

std::string &usbAccessoryDescription()
{
    static std::string text = defaultDescription;
    return text;
}

std::string &usbAccessorySerial()
{
    static std::string text = defaultSerial;
    return text;
}

UsbAoaHost::UsbAoaHost() : UsbAoaHost(Intervals())
{
}

UsbAoaHost::UsbAoaHost(Intervals intervals) : intervals_(intervals)
{
}

UsbAoaHost::~UsbAoaHost()
{
    stop();
}

bool UsbAoaHost::start()
{
    if (running_.load())
        return true;
    setState(UsbStageStarting);
    if (!context_.init(true)) {
        setFault(context_.lastFaultKind(), "libusb could not be initialised");
        return false;
    }
    // A wait cut short by a stop ends with it: the phone awaited may have gone meanwhile, and a run
    // that switched nothing blames no phone for not coming back.
    reenumPath_.clear();
    running_.store(true);
    searching_.store(true);
    notifier_.start([] {});
    worker_ = std::thread(&UsbAoaHost::workerMain, this);
    return true;
}

void UsbAoaHost::stopSearching()
{
    searching_.store(false);
    if (!worker_.joinable())
        return;
    notifier_.wake();
    worker_.join();
}

void UsbAoaHost::stop()
{
    if (!running_.exchange(false))
        return;
    stopSearching();
    notifier_.stop();
    if (pipe_) {
        pipe_->close();
        pipe_.reset();
    }
    context_.exit();
    setState(UsbStageDisabled);
}

UsbStatus UsbAoaHost::status() const
{
    std::lock_guard<std::mutex> hold(stateLock_);
    return status_;
}

void UsbAoaHost::releasePipe()
{
    releasePipe(nullptr);
}

// The request is written before the wake, so that the woken worker sees it. A request for whatever
// pipe is current outweighs one for a given pipe.
void UsbAoaHost::releasePipe(const IUsbPipe *pipe)
{
    {
        std::lock_guard<std::mutex> hold(releaseLock_);
        releaseOf_ = releaseRequested_ && !releaseOf_ ? nullptr : pipe;
        releaseRequested_ = true;
    }
    notifier_.wake();
}

// Takes the request, if any; true when it is about the pipe held now.
bool UsbAoaHost::releaseDue()
{
    std::lock_guard<std::mutex> hold(releaseLock_);
    if (!releaseRequested_)
        return false;
    releaseRequested_ = false;
    return pipe_ && (!releaseOf_ || releaseOf_ == pipe_.get());
}

// Read right before each search, probe, switch and open, on the worker: once either stop is raised, no
// new one begins, and one that was under way is followed by no other. The program's stop counts from
// the moment its request arrives (a signal's handler raises it), well before the owner hears of it.
bool UsbAoaHost::stopping() const
{
    return !searching_.load() || processStopRaised();
}

void UsbAoaHost::workerMain()
{
    while (!stopping()) {
        const int delay = step();
        if (stopping())
            return;
        rescan_ = notifier_.wait(delay);
    }
}

int UsbAoaHost::step()
{
    if (releaseDue())
        dropPipe("releasing the pipe");
    if (pipe_ && watchPipe())
        return intervals_.idleMs;
    if (stopping())
        return intervals_.idleMs;
    const UsbDeviceList list(context_.get());
    if (list.count() < 0) {
        UsbLog::once("enumerate", "could not enumerate USB devices");
        return intervals_.idleMs;
    }
    const std::vector<UsbCandidate> candidates = scanDevices(list);
    if (stopping())
        return intervals_.idleMs;
    const int opened = openFirstAccessory(candidates);
    if (opened >= 0)
        return opened;
    if (!reenumPath_.empty())
        return awaitSwitchedDevice();
    if (switchFirstPhone(candidates))
        return soonMs;
    setState(UsbStageSearching);
    return intervals_.idleMs;
}

// True when the step ends here: the pipe is held and its accessory (or any accessory) is still on
// the bus. A held pipe whose accessory is gone after a counted change is dropped and reported lost
// even when it already failed on its own; an ended pipe is otherwise left to releasePipe or to the
// next open.
//
// The owner starts the pipe on its own thread, some time after it was handed over. Whatever it has
// got to (not started, starting, running), the pipe counts as held until it has ended, so its
// accessory is never opened a second time while it is in use.
bool UsbAoaHost::watchPipe()
{
    const bool held = !pipe_->hasEnded();
    if (!rescan_)
        return held;
    rescan_ = false;
    if (stopping())
        return true;
    const UsbDeviceList list(context_.get());
    if (list.count() < 0 || hasAccessory(scanDevices(list)))
        return held;
    // A stop that came while the bus was read leaves the pipe, and whatever else is on the bus, to the
    // owner: its session's goodbye goes through the pipe.
    if (stopping())
        return true;
    dropPipe("the accessory has left the bus; releasing the pipe");
    failedPaths_.clear();
    return false;
}

void UsbAoaHost::dropPipe(const char *why)
{
    UsbLog::info(why);
    pipe_->close();
    pipe_.reset();
    // A pipe that ended on its own may be dropped only after a later step has switched a phone: that
    // phone's wait goes on, so a phone that does not come back is still reported.
    setState(reenumPath_.empty() ? UsbStageSearching : UsbStageWaitingReenum);
    if (onPipeLost)
        onPipeLost();
}

// The result of the step when an accessory was tried, -1 when there was none to try. While a
// switched device is awaited only an accessory at its location counts.
int UsbAoaHost::openFirstAccessory(const std::vector<UsbCandidate> &candidates)
{
    const auto found = std::find_if(candidates.begin(), candidates.end(), [&](const UsbCandidate &c) {
        return c.isAccessory && (reenumPath_.empty() || c.location == reenumPath_);
    });
    if (found == candidates.end())
        return -1;
    const int result = openAccessory(*found);
    if (result == 0) {
        reenumPath_.clear();
        failedPaths_.clear();
        openFaults_ = 0;
        recycled_ = false;
        return intervals_.idleMs;
    }
    if (result == 1)
        return soonMs;
    ++openFaults_;
    if (openFaults_ >= openFaultsBeforeRebuild && !recycled_ && !stopping()) {
        recycled_ = true;
        recycleBackend();
        return soonMs;
    }
    return intervals_.afterFaultMs;
}

int UsbAoaHost::awaitSwitchedDevice()
{
    if (steadyNowNs() < reenumDeadline_)
        return soonMs;
    UsbLog::warning("device at " + reenumPath_ + " did not return in accessory mode");
    failedPaths_.push_back(reenumPath_);
    reenumPath_.clear();
    setFault(UsbFaultSwitchRefused, "no accessory device appeared");
    return intervals_.afterFaultMs;
}

bool UsbAoaHost::switchFirstPhone(const std::vector<UsbCandidate> &candidates)
{
    for (const UsbCandidate &candidate : candidates) {
        // A stop that began while one phone was asked leaves the next alone too.
        if (stopping())
            return false;
        if (candidate.isAccessory ||
            std::find(failedPaths_.begin(), failedPaths_.end(), candidate.location) != failedPaths_.end())
            continue;
        if (switchToAccessory(candidate))
            return true;
    }
    return false;
}

std::vector<UsbCandidate> UsbAoaHost::scanDevices(const UsbDeviceList &list) const
{
    const UsbLib *lib = usbLib();
    std::vector<UsbCandidate> candidates;
    for (ssize_t i = 0; i < list.count(); ++i) {
        libusb_device *device = list.device(i);
        libusb_device_descriptor descriptor{};
        if (lib->libusb_get_device_descriptor(device, &descriptor) != 0)
            continue;
        const uint16_t vendor = descriptor.idVendor;
        const uint16_t product = descriptor.idProduct;
        const bool accessory = usbIsAccessoryMode(vendor, product);
        if (usbIsAudioOnlyAccessory(vendor, product) || (!accessory && !usbIsAndroidVendor(vendor)))
            continue;
        candidates.push_back({device, vendor, product, usbDeviceLocation(device), accessory});
    }
    std::stable_partition(candidates.begin(), candidates.end(), [](const UsbCandidate &c) { return c.isAccessory; });
    return candidates;
}

bool UsbAoaHost::switchToAccessory(const UsbCandidate &candidate)
{
    setState(UsbStageProbing);
    const std::string vidpid = usbVidPid(candidate.vendorId, candidate.productId);
    UsbDeviceHandle handle;
    const int error = handle.open(candidate.device);
    if (error != 0) {
        const std::string detail = refusalDetail(vidpid, candidate, -1);
        UsbLog::once("open:" + candidate.location, "cannot open " + detail + ": " + errorName(error));
        setFault(usbFaultFromOpenError(error), detail);
        return false;
    }
    unsigned char answer[2] = {};
    const int got = usbLib()->libusb_control_transfer(handle.get(), requestTypeVendorIn, aoaGetProtocol, 0, 0, answer,
                                                      sizeof answer, controlTimeoutMs);
    if (got < 2) {
        UsbLog::debug(vidpid + " did not answer the AOA version request");
        return false;
    }
    const int version = answer[0] | (answer[1] << 8);
    if (version == 0) {
        UsbLog::debug(vidpid + " reports AOA version 0, which is not usable");
        return false;
    }
    UsbLog::info(vidpid + " speaks AOA version " + std::to_string(version));
    // A stop that began while the phone was asked goes no further with it.
    if (stopping())
        return false;
    setState(UsbStageSwitching);
    if (!sendIdentity(handle.get()))
        return false;
    const int started = usbLib()->libusb_control_transfer(handle.get(), requestTypeVendorOut, aoaStart, 0, 0, nullptr,
                                                          0, controlTimeoutMs);
    if (started < 0) {
        UsbLog::warning("accessory START rejected: " + errorName(started));
        setFault(UsbFaultSwitchRefused, "START rejected");
        return false;
    }
    handle.close();
    reenumPath_ = candidate.location;
    reenumDeadline_ = steadyNowNs() + intervals_.reenumWaitNs;
    setState(UsbStageWaitingReenum);
    UsbLog::info("switch requested; waiting for the accessory device at " + candidate.location);
    return true;
}

bool UsbAoaHost::sendIdentity(libusb_device_handle *handle)
{
    for (int index = 0; index < IdentityCount; ++index) {
        std::string text = identityText(index);
        logIdentity(index, text);
        // The text goes with its terminating NUL.
        const int sent = usbLib()->libusb_control_transfer(
            handle, requestTypeVendorOut, aoaSendString, 0, uint16_t(index),
            reinterpret_cast<unsigned char *>(&text[0]), uint16_t(text.size() + 1), controlTimeoutMs);
        if (sent < 0) {
            UsbLog::warning("accessory identity rejected at string " + std::to_string(index) + ": " +
                            errorName(sent));
            setFault(UsbFaultSwitchRefused, "identity rejected");
            return false;
        }
    }
    return true;
}

int UsbAoaHost::openAccessory(const UsbCandidate &candidate)
{
    setState(UsbStageOpening);
    const std::string vidpid = usbVidPid(candidate.vendorId, candidate.productId);
    UsbPipeEndpoints endpoints;
    if (!findAccessoryInterface(candidate.device, endpoints)) {
        setFault(UsbFaultNoAccessoryInterface, vidpid + " has no accessory interface");
        return 2;
    }
    UsbDeviceHandle handle;
    int error = handle.open(candidate.device);
    if (error != 0) {
        const std::string detail = refusalDetail(vidpid, candidate, endpoints.interfaceNumber);
        if (settleExpired(candidate.location)) {
            setFault(usbFaultFromOpenError(error), detail);
            return 2;
        }
        UsbLog::debug("open refused, still settling: " + detail);
        return 1;
    }
    error = handle.claim(endpoints.interfaceNumber);
    if (error != 0) {
        const std::string detail = refusalDetail(
            "interface " + std::to_string(endpoints.interfaceNumber) + " of " + vidpid, candidate,
            endpoints.interfaceNumber);
        if (settleExpired(candidate.location)) {
            setFault(usbFaultFromClaimError(error), detail);
            return 2;
        }
        UsbLog::debug("claim refused, still settling: " + detail);
        return 1;
    }
    const std::string serial = handle.serialNumber();
    std::shared_ptr<UsbAoaPipe> pipe = UsbAoaPipe::create(handle.release(), endpoints);
    if (!pipe) {
        setFault(UsbFaultTransferError, "could not create the USB pipe");
        return 2;
    }
    settleLocation_.clear();
    pipe_ = pipe;
    {
        std::lock_guard<std::mutex> hold(stateLock_);
        status_.vendorId = candidate.vendorId;
        status_.productId = candidate.productId;
        status_.device = serial;
    }
    setState(UsbStageReady);
    UsbLog::info("accessory open: " + vidpid + (serial.empty() ? std::string() : " serial " + serial));
    if (onPipeReady)
        onPipeReady(pipe);
    return 0;
}

// The first refusal at a location opens the window in which refusals count as settling.
bool UsbAoaHost::settleExpired(const std::string &location)
{
    if (location == settleLocation_)
        return steadyNowNs() >= settleDeadline_;
    settleLocation_ = location;
    settleDeadline_ = steadyNowNs() + intervals_.settleWindowNs;
    return false;
}

// A held pipe (failed, since the step got here) still owns a handle of the old context: it is let go
// before that context ends, as a release would.
void UsbAoaHost::recycleBackend()
{
    UsbLog::warning("the accessory device will not open; rebuilding the USB stack before giving up on it");
    // The rebuilt stack awaits no switched phone: cleared before a held pipe goes, so that its drop
    // reports searching rather than the wait that ends here.
    settleLocation_.clear();
    reenumPath_.clear();
    if (pipe_)
        dropPipe("releasing the pipe");
    notifier_.stop();
    context_.exit();
    const bool restarted = context_.init(true);
    // The notifier runs even without the library: the worker's waits between steps are its waits,
    // and a stopped notifier would let the worker spin.
    notifier_.start([] {});
    if (!restarted) {
        setFault(context_.lastFaultKind(), "libusb could not be restarted");
        return;
    }
    setState(UsbStageSearching);
}

void UsbAoaHost::setState(int stage)
{
    {
        std::lock_guard<std::mutex> hold(stateLock_);
        if (status_.stage == stage)
            return;
        status_.stage = stage;
        if (stage != UsbStageFault) {
            status_.fault = UsbFaultNone;
            status_.detail.clear();
        }
    }
    UsbLog::info(std::string("state: ") + usbStageName(stage));
    reportStatus();
}

void UsbAoaHost::setFault(int kind, const std::string &detail)
{
    {
        std::lock_guard<std::mutex> hold(stateLock_);
        status_.stage = UsbStageFault;
        status_.fault = kind;
        status_.detail = detail;
    }
    std::string message = usbFaultMessage(kind);
    if (!detail.empty())
        message += " (" + detail + ")";
    UsbLog::once(std::string("fault:") + usbFaultName(kind), message);
    reportStatus();
}

void UsbAoaHost::reportStatus()
{
    if (!onStatus)
        return;
    onStatus(status());
}

} // namespace Vymora
