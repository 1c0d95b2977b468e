/*
 * Prints a text report of the USB bus and turns what it learned into an exit code. usbProbe starts
 * libusb and hands the context to probeBus, which prints each device it can read and keeps an
 * entry for those in accessory mode or from an Android vendor. A second pass over these entries
 * opens and claims them if allowed, gathers the outcome in one Findings and prints the verdict
 * from it. The entries borrow their device pointers from the list held in probeBus, so both passes
 * have to run while that list is alive.
 */
#include "server/usb/UsbProbe.h"

#include "server/usb/UsbActiveConfig.h"
#include "server/usb/UsbAndroidIds.h"
#include "server/usb/UsbContext.h"
#include "server/usb/UsbDeviceHandle.h"
#include "server/usb/UsbDeviceList.h"
#include "server/usb/UsbDeviceLocation.h"
#include "server/usb/UsbFault.h"
#include "server/usb/UsbLib.h"
#include "server/usb/WindowsUsbNode.h"

#include <cstdio>
#include <iostream>
#include <vector>

namespace Vymora {

namespace {

// Flushes each piece, so that what was reported before a libusb call that hangs or crashes is
// already on the screen.
void print(const std::string &text)
{
    std::cout << text << std::flush;
}

// The format must take exactly one unsigned value. A text longer than 15 characters would be cut,
// as snprintf keeps the last byte for the terminator.
std::string hex(unsigned value, const char *format)
{
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string hex4(unsigned value)
{
    return hex(value, "%04X");
}

std::string hex2(unsigned value)
{
    return hex(value, "%02X");
}

std::string classTriple(unsigned deviceClass, unsigned subClass, unsigned protocol)
{
    return hex2(deviceClass) + "/" + hex2(subClass) + "/" + hex2(protocol);
}

bool isAccessoryInterface(const libusb_interface_descriptor &setting)
{
    return setting.bInterfaceClass == 0xFF && setting.bInterfaceSubClass == 0xFF && setting.bInterfaceProtocol == 0x00;
}

// Joins the symbolic name and the number: -3 gives "LIBUSB_ERROR_ACCESS (-3)".
std::string libusbError(int error)
{
    return std::string(usbLib()->libusb_error_name(error)) + " (" + std::to_string(error) + ")";
}

// The vendor test comes last because it is the broadest: an id pair that also passes one of the
// first two tests gets the more telling marker.
const char *deviceMarker(uint16_t vendorId, uint16_t productId)
{
    if (usbIsAccessoryMode(vendorId, productId))
        return "  ** AOA ACCESSORY MODE **";
    if (usbIsAudioOnlyAccessory(vendorId, productId))
        return "  (AOA audio only, no accessory)";
    if (usbIsAndroidVendor(vendorId))
        return "  (android vendor)";
    return "";
}

const char *interfaceMarker(const libusb_interface_descriptor &setting)
{
    if (isAccessoryInterface(setting))
        return "  <-- accessory";
    if (setting.bInterfaceClass == 0xFF && setting.bInterfaceSubClass == 0x42 && setting.bInterfaceProtocol == 0x01)
        return "  <-- adb";
    if (setting.bInterfaceClass == LIBUSB_CLASS_AUDIO)
        return "  <-- audio";
    return "";
}

// The mask keeps the low two bits, so the index is 0 to 3 and stays inside the table. The higher
// bits carry isochronous details: 0x05 is masked to 1 and reads as "isoc".
const char *transferType(uint8_t attributes)
{
    static const char *const types[] = {"control", "isoc", "bulk", "interrupt"};
    return types[attributes & LIBUSB_TRANSFER_TYPE_MASK];
}

void printEndpoint(const libusb_endpoint_descriptor &endpoint)
{
    // Bit 7 of the address is the direction, seen from the host: 0x81 is endpoint 1 IN, 0x01 is
    // endpoint 1 OUT.
    const bool in = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
    print("        endpoint 0x" + hex2(endpoint.bEndpointAddress) + "  " + (in ? "IN " : "OUT") + "  " +
          transferType(endpoint.bmAttributes) + "  wMaxPacketSize " + std::to_string(endpoint.wMaxPacketSize) +
          "\n");
}

// Lists alternate settings flat, so one interface number can appear on several lines, each with
// its own class and endpoints.
void printConfiguration(const UsbActiveConfig &config)
{
    if (!config) {
        print("    (no active configuration - the device is not configured)\n");
        return;
    }
    print("    configuration " + std::to_string(config->bConfigurationValue) + ", " +
          std::to_string(config->bNumInterfaces) + " interface(s)\n");
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface &settings = config->interface[i];
        for (int a = 0; a < settings.num_altsetting; ++a) {
            const libusb_interface_descriptor &setting = settings.altsetting[a];
            print("      interface " + std::to_string(setting.bInterfaceNumber) + " alt " +
                  std::to_string(setting.bAlternateSetting) + "  class " +
                  classTriple(setting.bInterfaceClass, setting.bInterfaceSubClass, setting.bInterfaceProtocol) +
                  interfaceMarker(setting) + "\n");
            for (int e = 0; e < setting.bNumEndpoints; ++e)
                printEndpoint(setting.endpoint[e]);
        }
    }
}

// The first accessory interface of the active configuration, whatever its endpoints; -1 for none.
int accessoryInterfaceNumber(const UsbActiveConfig &config)
{
    if (!config)
        return -1;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface &settings = config->interface[i];
        // The result is the number in the descriptor and not the index i, since claiming goes by
        // number. The two can differ: interfaces numbered 0 and 2 sit at indexes 0 and 1.
        for (int a = 0; a < settings.num_altsetting; ++a)
            if (isAccessoryInterface(settings.altsetting[a]))
                return settings.altsetting[a].bInterfaceNumber;
    }
    return -1;
}

// Prints one device; true with the entry filled when it is an Android device worth a verdict.
bool probeDevice(libusb_device *device, const libusb_device_descriptor &descriptor, UsbProbeEntry &entry)
{
    const uint16_t vendorId = descriptor.idVendor;
    const uint16_t productId = descriptor.idProduct;
    const std::string location = usbDeviceLocation(device);
    print("[" + location + "] " + hex4(vendorId) + ":" + hex4(productId) + deviceMarker(vendorId, productId) + "\n");
    // bcdUSB is binary-coded decimal, so hex digits show it as written: 0x0210 prints as 210,
    // meaning USB 2.1.
    print("    device class " +
          classTriple(descriptor.bDeviceClass, descriptor.bDeviceSubClass, descriptor.bDeviceProtocol) + "  usb " +
          hex(descriptor.bcdUSB, "%x") + "  configurations " + std::to_string(descriptor.bNumConfigurations) +
          "\n");
    // One copy of the configuration serves both the listing and the search for the accessory
    // interface below, so the two cannot disagree.
    const UsbActiveConfig config(device);
    printConfiguration(config);
    probeWindowsNodes(vendorId, productId);
    // Every device reaching this point has been printed in full; this test only decides which ones
    // the verdict will look at.
    if (!usbIsAccessoryMode(vendorId, productId) && !usbIsAndroidVendor(vendorId))
        return false;
    entry = UsbProbeEntry{device, vendorId, productId, location, accessoryInterfaceNumber(config),
                          usbIsAccessoryMode(vendorId, productId)};
    return true;
}

std::vector<UsbProbeEntry> listDevices(const UsbDeviceList &list)
{
    const UsbLib *lib = usbLib();
    std::vector<UsbProbeEntry> entries;
    for (ssize_t i = 0; i < list.count(); ++i) {
        libusb_device_descriptor descriptor{};
        // A device whose descriptor cannot be read is left out of the report, so fewer devices may
        // be listed than the count printed above them.
        if (lib->libusb_get_device_descriptor(list.device(i), &descriptor) != 0)
            continue;
        UsbProbeEntry entry;
        if (probeDevice(list.device(i), descriptor, entry))
            entries.push_back(entry);
        print("\n");
    }
    return entries;
}

void printWindowsNode(const WindowsUsbNode &node)
{
    // Interface -1 stands for the node of the whole device. Others are named in hex as in Windows
    // hardware ids: interface 10 becomes MI_0A.
    const std::string name =
        node.interfaceNumber == -1 ? "device  " : "MI_" + hex2(unsigned(node.interfaceNumber)) + "  ";
    std::string text = "      " + name + (node.description.empty() ? "(no description)" : node.description) +
                       "\n        driver: " + (node.service.empty() ? "NONE" : node.service);
    if (!node.service.empty() && !isLibusbDriver(node.service))
        text += " (libusb cannot open through this)";
    print(text + "\n");
    if (node.hasProblem)
        print(std::string("        problem: ") + deviceProblemName(node.problem) + "\n");
    // Compatible ids matter only while no driver is bound, as they are what Windows could still
    // match one by.
    if (!node.service.empty() || node.compatibleIds.empty())
        return;
    print("        compatible IDs Windows would match:\n");
    for (const std::string &id : node.compatibleIds)
        print("          " + id + "\n");
}

// Why Windows may keep libusb from the interface, when it can tell.
void printWindowsDiagnosis(const UsbProbeEntry &entry)
{
    const std::string diagnosis = diagnoseWindowsNode(entry.vendorId, entry.productId, entry.interfaceNumber);
    if (!diagnosis.empty())
        print("      windows says: " + diagnosis + "\n");
}

// What the entries add up to. A single usable device is enough for a good verdict, while only one
// fault is kept to be reported.
struct Findings {
    int fault = UsbFaultNone;
    bool usable = false;
    bool anyAccessory = false;
};

// A driver-missing fault is what the user can act on, so no other fault replaces it.
void noteFault(Findings &findings, int fault)
{
    // Otherwise the first fault stays: a second, different one is dropped unless it is the missing
    // driver.
    if (findings.fault == UsbFaultNone || fault == UsbFaultDriverMissing)
        findings.fault = fault;
}

Findings examine(const std::vector<UsbProbeEntry> &entries, bool openAndClaim)
{
    Findings findings;
    for (const UsbProbeEntry &entry : entries) {
        print("\n[" + entry.location + "] " + hex4(entry.vendorId) + ":" + hex4(entry.productId) + "\n");
        findings.anyAccessory = findings.anyAccessory || entry.isAccessory;
        if (entry.interfaceNumber == -1 && entry.isAccessory) {
            print("    in accessory mode but exposes no FF/FF/00 interface\n");
            // Replaces an earlier fault other than a missing driver, where noteFault would keep
            // the first. It is set before the skip below, so a read-only run can report it too.
            if (findings.fault != UsbFaultDriverMissing)
                findings.fault = UsbFaultNoAccessoryInterface;
        } else if (entry.interfaceNumber == -1) {
            print("    not in accessory mode yet (this is normal until the server switches it)\n");
        }
        if (!openAndClaim) {
            print("    (open+claim test skipped)\n");
            continue;
        }
        // Runs even for an entry without an accessory interface, as opening it can still show a
        // driver problem. Each tested entry either sets usable or leaves a fault recorded.
        const int result = probeOpenClaim(entry);
        if (result == UsbFaultNone)
            findings.usable = true;
        else
            noteFault(findings, result);
    }
    return findings;
}

int printVerdict(const Findings &findings)
{
    print("\n");
    // Success outranks any fault: with two phones, one claimed and one refused, the result is
    // still 0.
    if (findings.usable) {
        print("The accessory interface opens and claims. USB streaming should work.\n");
        return 0;
    }
    if (findings.fault != UsbFaultNone) {
        print(std::string(usbFaultName(findings.fault)) + ": " + usbFaultMessage(findings.fault) + "\n");
        if (findings.fault == UsbFaultDriverMissing)
            print("\nThe accessory interface has no driver Windows can route USB requests through.\nFix it with:\n"
                  "    VymoraServer.exe --install-usb-driver\n"
                  "(run from an administrator prompt, with the ZT-4 plugged in and the Doro app open)\n");
        return 2;
    }
    if (findings.anyAccessory) {
        print("A device is in accessory mode but nothing was claimable. Run the server with --usb and check its "
              "log.\n");
        return 2;
    }
    print("The device is reachable but not in accessory mode. Run the server with --usb and open the Doro app on "
          "the ZT-4.\n");
    return 0;
}

void printLibraryLine()
{
    // This version is that of the library in use at run time, while LIBUSB_API_VERSION comes from
    // the header compiled against, so the two can differ.
    const libusb_version *version = usbLib()->libusb_get_version();
    print("libusb " + std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
          std::to_string(version->micro) + " (API " + hex(LIBUSB_API_VERSION, "%x") + ")\n\n");
}

int probeBus(libusb_context *context, bool openAndClaim)
{
    printLibraryLine();
    const UsbDeviceList list(context);
    // A negative count is a libusb error. Zero is a valid answer and goes on to the "no Android
    // device" verdict.
    if (list.count() < 0) {
        print("cannot enumerate USB devices\n");
        return 1;
    }
    print(std::to_string(list.count()) + " USB device(s) present\n\n");
    const std::vector<UsbProbeEntry> entries = listDevices(list);
    print("verdict\n-------\n");
    if (entries.empty()) {
        print("No Android device found on the bus.\n"
              "Plug the ZT-4 in with a data-capable USB-C cable and run this again.\n");
        return 0;
    }
    return printVerdict(examine(entries, openAndClaim));
}

} // namespace

int usbProbe(bool openAndClaim)
{
    print("Vymora USB probe\n================\n\n");
    // Outlives the device list and the handles, which are locals of the calls below: libusb wants
    // them gone before its context ends.
    UsbContext context;
    if (!context.init(false)) {
        print("libusb would not start. USB streaming cannot work on this machine.\n");
        return 1;
    }
    return probeBus(context.get(), openAndClaim);
}

// Nodes are matched by vendor and product id alone, so a composite device shows its own node and
// those of its interfaces. The heading waits for the first match, and a device without nodes
// prints nothing.
void probeWindowsNodes(uint16_t vendorId, uint16_t productId)
{
    bool first = true;
    for (const WindowsUsbNode &node : enumerateUsbNodes()) {
        if (node.vendorId != vendorId || node.productId != productId)
            continue;
        if (first)
            print("    windows device nodes:\n");
        first = false;
        printWindowsNode(node);
    }
}

int probeOpenClaim(const UsbProbeEntry &entry)
{
    print("    open+claim test:\n");
    // Local on purpose: the device and the claim last only for this test, whichever return is
    // taken.
    UsbDeviceHandle handle;
    const int openError = handle.open(entry.device);
    if (openError != 0) {
        print("      libusb_open FAILED: " + libusbError(openError) + "\n");
        printWindowsDiagnosis(entry);
        // Open and claim errors go through separate mappings, because the fault depends on the
        // step that failed as well as on the libusb code.
        const int fault = usbFaultFromOpenError(openError);
        print(std::string("      -> ") + usbFaultName(fault) + "\n");
        return fault;
    }
    print("      libusb_open ok\n");
    const std::string serial = handle.serialNumber();
    if (!serial.empty())
        print("      serial: " + serial + "\n");
    // Checked after the open, so that a device that cannot be opened reports that cause and not
    // the lack of an interface.
    if (entry.interfaceNumber == -1) {
        print("      no accessory interface to claim\n");
        return UsbFaultNoAccessoryInterface;
    }
    const std::string number = std::to_string(entry.interfaceNumber);
    const int claimError = handle.claim(entry.interfaceNumber);
    if (claimError != 0) {
        print("      libusb_claim_interface(" + number + ") FAILED: " + libusbError(claimError) + "\n");
        printWindowsDiagnosis(entry);
        const int fault = usbFaultFromClaimError(claimError);
        print(std::string("      -> ") + usbFaultName(fault) + "\n");
        return fault;
    }
    print("      libusb_claim_interface(" + number + ") ok\n      -> this device is usable\n");
    return UsbFaultNone;
}

} // namespace Vymora
