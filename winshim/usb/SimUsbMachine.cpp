#include "winshim/usb/SimUsbMachine.h"

#include "winshim/machine/Machine.h"

namespace winshim {

namespace {

uint8_t byteOf(const Json &value, uint8_t fallback = 0)
{
    return uint8_t(value.toInt(fallback));
}

SimUsbEndpoint endpointFrom(const Json &json)
{
    SimUsbEndpoint endpoint;
    endpoint.address = byteOf(json["address"]);
    endpoint.attributes = byteOf(json["attributes"], 2);
    endpoint.maxPacketSize = uint16_t(json["maxPacketSize"].toInt(512));
    return endpoint;
}

SimUsbAltSetting altSettingFrom(const Json &json)
{
    SimUsbAltSetting setting;
    const std::vector<Json> &triple = json["class"].items();
    if (triple.size() == 3) {
        setting.interfaceClass = byteOf(triple[0]);
        setting.interfaceSubClass = byteOf(triple[1]);
        setting.interfaceProtocol = byteOf(triple[2]);
    }
    for (const Json &endpoint : json["endpoints"].items())
        setting.endpoints.push_back(endpointFrom(endpoint));
    return setting;
}

SimUsbConfiguration configurationFrom(const Json &json)
{
    SimUsbConfiguration configuration;
    configuration.value = byteOf(json["value"], 1);
    for (const Json &interface : json["interfaces"].items()) {
        SimUsbInterface own;
        for (const Json &setting : interface["altSettings"].items())
            own.altSettings.push_back(altSettingFrom(setting));
        configuration.interfaces.push_back(own);
    }
    return configuration;
}

SimUsbDevice deviceFrom(const Json &json)
{
    SimUsbDevice device;
    device.bus = byteOf(json["bus"], 1);
    for (const Json &port : json["ports"].items())
        device.ports.push_back(byteOf(port));
    device.vendorId = uint16_t(json["vendorId"].toInt());
    device.productId = uint16_t(json["productId"].toInt());
    device.bcdUSB = uint16_t(json["bcdUSB"].toInt(0x0200));
    const std::vector<Json> &triple = json["class"].items();
    if (triple.size() == 3) {
        device.deviceClass = byteOf(triple[0]);
        device.deviceSubClass = byteOf(triple[1]);
        device.deviceProtocol = byteOf(triple[2]);
    }
    device.manufacturer = json["manufacturer"].toString();
    device.product = json["product"].toString();
    device.serial = json["serial"].toString();
    device.openError = int(json["openError"].toInt());
    device.claimError = int(json["claimError"].toInt());
    device.rawIoSupport = int(json["rawIoSupport"].toInt());
    device.rawIoSetResult = int(json["rawIoSetResult"].toInt());
    device.rawIoMaxSize = int(json["rawIoMaxSize"].toInt());
    for (const Json &configuration : json["configurations"].items())
        device.configurations.push_back(configurationFrom(configuration));
    return device;
}

} // namespace

std::vector<SimUsbDevice> machineUsbDevices(std::string &text)
{
    const Json usb = machineSetting("usb");
    text = usb.dump();
    std::vector<SimUsbDevice> devices;
    for (const Json &device : usb["devices"].items())
        devices.push_back(deviceFrom(device));
    return devices;
}

} // namespace winshim
