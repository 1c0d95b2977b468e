#include "server/usb/UsbDeviceList.h"

#include "server/usb/UsbLib.h"

namespace Vymora {

UsbDeviceList::UsbDeviceList(libusb_context *context)
{
    if (!context)
        return;
    count_ = usbLib()->libusb_get_device_list(context, &devices_);
    if (count_ < 0)
        devices_ = nullptr;
}

UsbDeviceList::~UsbDeviceList()
{
    if (devices_)
        usbLib()->libusb_free_device_list(devices_, 1);
}

} // namespace Vymora
