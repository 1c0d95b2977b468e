#include "server/usb/UsbDeviceLocation.h"

#include "server/usb/UsbLib.h"

namespace Vymora {

std::string usbDeviceLocation(libusb_device *device)
{
    if (!device)
        return std::string();
    const UsbLib *lib = usbLib();
    std::string text = std::to_string(lib->libusb_get_bus_number(device));
    uint8_t ports[8] = {};
    const int count = lib->libusb_get_port_numbers(device, ports, 8);
    for (int i = 0; i < count; ++i)
        text += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return text;
}

} // namespace Vymora
