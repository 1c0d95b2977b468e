#pragma once
// Names a device by its physical place: the bus, then the port path ("1-4.2"). The name survives
// re-enumeration, so a device that comes back in accessory mode is known by the same text.
#include <libusb-1.0/libusb.h>

#include <string>

namespace Vymora {

// Empty for a null device; the bus number alone when the port path cannot be read.
std::string usbDeviceLocation(libusb_device *device);

} // namespace Vymora
