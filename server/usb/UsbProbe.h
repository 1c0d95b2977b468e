#pragma once
// The one-shot USB diagnosis: lists every device on the bus with its configuration and, unless
// read-only, tries to open each Android device and claim its accessory interface, then gives a verdict.
// Every line of the report goes to standard output.
#include <libusb-1.0/libusb.h>

#include <cstdint>
#include <string>

namespace Vymora {

// One Android device remembered for the verdict.
struct UsbProbeEntry {
    libusb_device *device = nullptr; // borrowed from the probe's device list
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string location;
    int interfaceNumber = -1; // the accessory interface; -1 when there is none
    bool isAccessory = false;
};

// The exit code: 0 nothing wrong, 1 the bus cannot be probed, 2 a fault was diagnosed.
int usbProbe(bool openAndClaim);

// Opens the device and claims its accessory interface, reporting each step; 0 when both work, else
// the UsbFault that explains the failure. Releases and closes whatever it opened.
int probeOpenClaim(const UsbProbeEntry &entry);

// Prints the Windows device nodes of the device, with their drivers and problems, when it has any.
void probeWindowsNodes(uint16_t vendorId, uint16_t productId);

} // namespace Vymora
