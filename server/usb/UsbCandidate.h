#pragma once
// One device a scan of the bus kept: an accessory to open, or a phone or tablet in its normal mode
// that may be asked to switch into accessory mode.
#include <libusb-1.0/libusb.h>

#include <cstdint>
#include <string>

namespace Vymora {

struct UsbCandidate {
    libusb_device *device = nullptr; // borrowed from the listing of the same step; valid while it lives
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string location; // the port path, which survives re-enumeration
    bool isAccessory = false;
};

} // namespace Vymora
