#pragma once
// One listing of the devices on the bus, freed (and its devices unreferenced) on destruction.
#include <libusb-1.0/libusb.h>

#include <sys/types.h>

namespace Vymora {

class UsbDeviceList {
public:
    explicit UsbDeviceList(libusb_context *context);
    ~UsbDeviceList();
    UsbDeviceList(const UsbDeviceList &) = delete;
    UsbDeviceList &operator=(const UsbDeviceList &) = delete;

    // The number of devices; -1 without a context, the libusb error when the listing failed.
    ssize_t count() const { return count_; }
    libusb_device *device(ssize_t index) const { return devices_[index]; }

private:
    libusb_device **devices_ = nullptr;
    ssize_t count_ = -1;
};

} // namespace Vymora
