/*
 * Builds a libusb configuration descriptor as a tree of heap arrays and takes such a tree apart
 * again. makeConfigDescriptor works from the top down: it asks makeAltSettings for each
 * interface's array, which in turn asks makeEndpoints for each setting's endpoints. The tree owns
 * all its arrays and borrows nothing from the simulated configuration, so it may outlive it. It
 * must go back through freeConfigDescriptor, which relies on the counts stored in the descriptors
 * to find the arrays.
 */
#include "winshim/usb/SimUsbConfig.h"

namespace winshim {

namespace {

libusb_endpoint_descriptor *makeEndpoints(const std::vector<SimUsbEndpoint> &endpoints)
{
    // The trailing () zeroes the array, so the descriptor fields not set below read as 0 or null.
    auto *own = new libusb_endpoint_descriptor[endpoints.size()]();
    for (size_t i = 0; i < endpoints.size(); ++i) {
        own[i].bLength = LIBUSB_DT_ENDPOINT_SIZE;
        own[i].bDescriptorType = LIBUSB_DT_ENDPOINT;
        own[i].bEndpointAddress = endpoints[i].address;
        own[i].bmAttributes = endpoints[i].attributes;
        own[i].wMaxPacketSize = endpoints[i].maxPacketSize;
    }
    return own;
}

libusb_interface_descriptor *makeAltSettings(const std::vector<SimUsbAltSetting> &settings, int number)
{
    auto *own = new libusb_interface_descriptor[settings.size()]();
    for (size_t i = 0; i < settings.size(); ++i) {
        own[i].bLength = LIBUSB_DT_INTERFACE_SIZE;
        own[i].bDescriptorType = LIBUSB_DT_INTERFACE;
        own[i].bInterfaceNumber = uint8_t(number);
        // The position in the list is the setting's number: the third entry gets bAlternateSetting
        // 2.
        own[i].bAlternateSetting = uint8_t(i);
        own[i].bNumEndpoints = uint8_t(settings[i].endpoints.size());
        own[i].bInterfaceClass = settings[i].interfaceClass;
        own[i].bInterfaceSubClass = settings[i].interfaceSubClass;
        own[i].bInterfaceProtocol = settings[i].interfaceProtocol;
        own[i].endpoint = makeEndpoints(settings[i].endpoints);
    }
    return own;
}

} // namespace

libusb_config_descriptor *makeConfigDescriptor(const SimUsbConfiguration &configuration)
{
    auto *config = new libusb_config_descriptor();
    config->bLength = LIBUSB_DT_CONFIG_SIZE;
    config->bDescriptorType = LIBUSB_DT_CONFIG;
    config->bNumInterfaces = uint8_t(configuration.interfaces.size());
    config->bConfigurationValue = configuration.value;
    config->bmAttributes = 0x80;
    config->MaxPower = 250;
    auto *interfaces = new libusb_interface[configuration.interfaces.size()]();
    for (size_t i = 0; i < configuration.interfaces.size(); ++i) {
        interfaces[i].altsetting = makeAltSettings(configuration.interfaces[i].altSettings, int(i));
        interfaces[i].num_altsetting = int(configuration.interfaces[i].altSettings.size());
    }
    config->interface = interfaces;
    return config;
}

// Null is accepted and does nothing. Children go before the array that points to them, since each
// pointer is read from its parent.
void freeConfigDescriptor(libusb_config_descriptor *config)
{
    if (!config)
        return;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface &interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a)
            delete[] interface.altsetting[a].endpoint;
        delete[] interface.altsetting;
    }
    delete[] config->interface;
    delete config;
}

} // namespace winshim
