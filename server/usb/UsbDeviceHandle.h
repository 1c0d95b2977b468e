#pragma once
// An open device and the interface claimed on it; closing releases the interface first. Belongs to
// the thread that made it.
#include <libusb-1.0/libusb.h>

#include <string>

namespace Vymora {

class UsbDeviceHandle {
public:
    UsbDeviceHandle() = default;
    ~UsbDeviceHandle();
    UsbDeviceHandle(const UsbDeviceHandle &) = delete;
    UsbDeviceHandle &operator=(const UsbDeviceHandle &) = delete;

    // Closes what is held, then opens device: 0 or the libusb error (invalid-param for null). On
    // failure nothing is held.
    int open(libusb_device *device);
    // 0 or the libusb error; no-device when nothing is open. The number is remembered on success.
    int claim(int interfaceNumber);
    // Hands the raw handle over without releasing or closing anything: the new owner releases the
    // claimed interface and closes the handle.
    libusb_device_handle *release();
    // The other way: takes over a raw handle and the interface claimed on it (below 0: none), so
    // that this owner releases and closes them.
    void adopt(libusb_device_handle *handle, int interfaceNumber);
    void close();

    // The serial-number string, ASCII; empty when there is none or it cannot be read.
    std::string serialNumber() const;

    libusb_device_handle *get() const { return handle_; }
    int interfaceNumber() const { return interface_; }

private:
    libusb_device_handle *handle_ = nullptr;
    int interface_ = -1;
};

} // namespace Vymora
