#include "server/usb/UsbDeviceHandle.h"

#include "server/usb/UsbLib.h"

namespace Vymora {

UsbDeviceHandle::~UsbDeviceHandle()
{
    close();
}

int UsbDeviceHandle::open(libusb_device *device)
{
    close();
    if (!device)
        return LIBUSB_ERROR_INVALID_PARAM;
    const int result = usbLib()->libusb_open(device, &handle_);
    if (result != 0)
        handle_ = nullptr;
    return result;
}

int UsbDeviceHandle::claim(int interfaceNumber)
{
    if (!handle_)
        return LIBUSB_ERROR_NO_DEVICE;
    const int result = usbLib()->libusb_claim_interface(handle_, interfaceNumber);
    if (result == 0)
        interface_ = interfaceNumber;
    return result;
}

libusb_device_handle *UsbDeviceHandle::release()
{
    libusb_device_handle *handle = handle_;
    handle_ = nullptr;
    interface_ = -1;
    return handle;
}

void UsbDeviceHandle::adopt(libusb_device_handle *handle, int interfaceNumber)
{
    close();
    handle_ = handle;
    interface_ = handle && interfaceNumber >= 0 ? interfaceNumber : -1;
}

void UsbDeviceHandle::close()
{
    if (!handle_)
        return;
    const UsbLib *lib = usbLib();
    if (interface_ != -1)
        lib->libusb_release_interface(handle_, interface_);
    lib->libusb_close(handle_);
    handle_ = nullptr;
    interface_ = -1;
}

std::string UsbDeviceHandle::serialNumber() const
{
    if (!handle_)
        return std::string();
    const UsbLib *lib = usbLib();
    libusb_device_descriptor descriptor{};
    if (lib->libusb_get_device_descriptor(lib->libusb_get_device(handle_), &descriptor) != 0 ||
        descriptor.iSerialNumber == 0)
        return std::string();
    unsigned char text[256] = {};
    const int n = lib->libusb_get_string_descriptor_ascii(handle_, descriptor.iSerialNumber, text, sizeof text);
    return n > 0 ? std::string(reinterpret_cast<const char *>(text), size_t(n)) : std::string();
}

} // namespace Vymora
