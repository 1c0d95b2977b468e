#pragma once
// Test controls of the simulated USB bus. Product code never includes this: it sees the bus only
// through the libusb entry points of "libusb-1.0.dll", which resolve to the simulated bus when
// WINSHIM_USB=sim.
//
// Devices come from two places: the machine file's member "usb" ({"devices": [...]}, each as
// simUsbDeviceFromJson reads it), re-read when a program lists devices and while it handles events,
// so that a test plugs and unplugs by editing the file; and tests of the same process, which plug
// descriptions built in code. Either way a device is known by its location, "<bus>-<port>.<port>...".
#include <cstdint>
#include <string>
#include <vector>

namespace winshim {

struct SimUsbEndpoint {
    uint8_t address = 0;        // bit 7 set for IN
    uint8_t attributes = 2;     // bulk
    uint16_t maxPacketSize = 512;
};

// An interface's number is its index in the configuration, an alternate setting's its index here.
struct SimUsbAltSetting {
    uint8_t interfaceClass = 0xFF;
    uint8_t interfaceSubClass = 0;
    uint8_t interfaceProtocol = 0;
    std::vector<SimUsbEndpoint> endpoints;
};

struct SimUsbInterface {
    std::vector<SimUsbAltSetting> altSettings;
};

struct SimUsbConfiguration {
    uint8_t value = 1;
    std::vector<SimUsbInterface> interfaces;
};

// How a device in its normal mode answers the Android accessory requests. After START it leaves the
// bus and, unless it never comes back, returns after returnAfterMs at the same location as
// 0x18D1:returnProduct with one vendor-class accessory interface (FF/FF/00, bulk IN returnIn and bulk
// OUT returnOut) and the serial returnSerial (its own serial when that is empty). The strings it
// takes are recorded in the machine's observed log "usbAccessoryStrings".
struct SimUsbAccessorySwitch {
    int version = -1;        // the answer to the version request; -1: no answer (the request stalls)
    int refuseString = -1;   // the string index whose SEND_STRING stalls; -1: none
    bool refuseStart = false;
    int returnAfterMs = 0;   // -1: the device never comes back
    uint16_t returnProduct = 0x2D01;
    std::string returnSerial;
    uint8_t returnIn = 0x81;
    uint8_t returnOut = 0x01;
};

struct SimUsbDevice {
    uint8_t bus = 1;
    std::vector<uint8_t> ports; // empty for a root hub
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdUSB = 0x0200;
    uint8_t deviceClass = 0;
    uint8_t deviceSubClass = 0;
    uint8_t deviceProtocol = 0;
    std::string manufacturer;
    std::string product;
    std::string serial; // empty: the device has no serial-number string
    std::vector<SimUsbConfiguration> configurations; // the first is the active one
    int openError = 0;  // a libusb error that libusb_open answers, 0 to open
    int claimError = 0; // a libusb error that libusb_claim_interface answers, 0 to claim
    // When above 0, openError and claimError last only this many ms after the device was plugged in.
    int openErrorMs = 0;
    int claimErrorMs = 0;
    SimUsbAccessorySwitch accessorySwitch;
    // What libusb_endpoint_supports_raw_io answers (1 supported, 0 not, else an error), what
    // libusb_endpoint_set_raw_io answers, and libusb_get_max_raw_io_transfer_size.
    int rawIoSupport = 0;
    int rawIoSetResult = 0;
    int rawIoMaxSize = 0;
};

// A device in accessory mode (Google's vendor id, products 0x2D00-0x2D05) gets a tablet bridge while
// it is open: a Unix stream socket, "usb-<location>.sock" in the machine file's folder (/tmp without
// one). What the tablet writes there completes bulk IN transfers, at most a transfer's length each;
// what bulk OUT transfers carry is written to it, and an OUT transfer the tablet does not read times
// out.
bool simUsbIsAccessory(const SimUsbDevice &device);
std::string simUsbBridgePath(const std::string &location);

std::string simUsbLocation(const SimUsbDevice &device);

// Plugs a device in (replacing one at the same location) and pulls it out again.
void simUsbPlug(const SimUsbDevice &device);
void simUsbUnplug(const std::string &location);
// Pulls out every device that a test plugged in code.
void simUsbUnplugAll();

// Faults of one endpoint of a plugged device.
// The next `times` completions get status: completed and timed out when the transfer would complete
// anyway (data arrived, or its time-out passed), any other status at once.
void simUsbForceStatus(const std::string &location, uint8_t endpoint, int status, int times = 1);
// The next `times` submissions on the endpoint are refused with error.
void simUsbRefuseSubmissions(const std::string &location, uint8_t endpoint, int error, int times = 1);
// Held completions wait until the hold is lifted, then arrive in order.
void simUsbHoldCompletions(const std::string &location, uint8_t endpoint, bool hold);
// The next OUT transfer of the endpoint completes after only `bytes` bytes.
void simUsbShortWrite(const std::string &location, uint8_t endpoint, int bytes);
// While stuck, cancelled transfers do not complete, not even when their handle closes; lifting it
// completes them (as cancelled), on the thread handling their context's events.
void simUsbStickCancels(const std::string &location, bool stuck);
// Calls of libusb_endpoint_set_raw_io on the device.
int simUsbRawIoCalls(const std::string &location);

// While held, libusb_alloc_transfer waits (on any context) until the hold is lifted; waiting counts
// the calls waiting now.
void simUsbHoldAllocations(bool hold);
int simUsbAllocationsWaiting();
// Calls of libusb_get_device_list so far, on any context.
int simUsbListings();

// Hands one line of the library's own log to every simulated context whose log level lets it pass,
// as libusb does with its messages.
void simUsbLog(int level, const char *text);

} // namespace winshim
