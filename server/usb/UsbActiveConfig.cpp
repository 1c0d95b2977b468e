/*
 * Pairs libusb's descriptor read with its free, both called through usbLib().
 */
#include "server/usb/UsbActiveConfig.h"

#include "server/usb/UsbLib.h"

namespace Vymora {

UsbActiveConfig::UsbActiveConfig(libusb_device *device)
{
    // A nonzero result resets config_, so the destructor skips the free.
    if (device && usbLib()->libusb_get_active_config_descriptor(device, &config_) != 0)
        config_ = nullptr;
}

UsbActiveConfig::~UsbActiveConfig()
{
    if (config_)
        usbLib()->libusb_free_config_descriptor(config_);
}

} // namespace Vymora
