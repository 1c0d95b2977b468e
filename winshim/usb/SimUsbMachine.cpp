/*
 * Turns the "usb" member of the machine settings into device descriptions for the simulated bus.
 * The readers nest as the JSON does: a device reads its configurations, these their interfaces and
 * alternate settings, and those their endpoints, with a device's accessory switch read beside
 * them. They are plain functions that return values and share no state, so an absent member costs
 * a fallback value and not an error. Next to the descriptions the caller gets the JSON text they
 * came from, for comparing with a later read.
 */
#include "winshim/usb/SimUsbMachine.h"

#include "winshim/machine/Machine.h"
#include "winshim/machine/MachineJson.h"

namespace winshim {

namespace {

// The value is cut to its low eight bits without a range check: 129 stays 129, but 385 also
// becomes 129.
uint8_t byteOf(const Json &value, uint8_t fallback = 0)
{
    return uint8_t(intOf(value, fallback));
}

// An endpoint that gives only its address becomes a bulk endpoint (attributes 2) with packets of
// 512 bytes.
SimUsbEndpoint endpointFrom(const Json &json)
{
    SimUsbEndpoint endpoint;
    endpoint.address = byteOf(member(json, "address"));
    endpoint.attributes = byteOf(member(json, "attributes"), 2);
    endpoint.maxPacketSize = uint16_t(intOf(member(json, "maxPacketSize"), 512));
    return endpoint;
}

SimUsbAltSetting altSettingFrom(const Json &json)
{
    SimUsbAltSetting setting;
    const Json &triple = elements(member(json, "class"));
    // The triple counts only when it has exactly three elements; with any other length the three
    // fields keep the struct's own defaults.
    if (triple.size() == 3) {
        setting.interfaceClass = byteOf(triple[0]);
        setting.interfaceSubClass = byteOf(triple[1]);
        setting.interfaceProtocol = byteOf(triple[2]);
    }
    for (const Json &endpoint : elements(member(json, "endpoints")))
        setting.endpoints.push_back(endpointFrom(endpoint));
    return setting;
}

SimUsbConfiguration configurationFrom(const Json &json)
{
    SimUsbConfiguration configuration;
    configuration.value = byteOf(member(json, "value"), 1);
    for (const Json &interface : elements(member(json, "interfaces"))) {
        // An interface without alternate settings is still added, with an empty list, so the
        // interfaces after it keep their positions.
        SimUsbInterface own;
        for (const Json &setting : elements(member(interface, "altSettings")))
            own.altSettings.push_back(altSettingFrom(setting));
        configuration.interfaces.push_back(own);
    }
    return configuration;
}

SimUsbAccessorySwitch accessorySwitchFrom(const Json &json)
{
    SimUsbAccessorySwitch plan;
    // The fallback of -1 keeps an absent version or refuseString distinct from a written 0.
    plan.version = int(intOf(member(json, "version"), -1));
    plan.refuseString = int(intOf(member(json, "refuseString"), -1));
    plan.refuseStart = boolOf(member(json, "refuseStart"));
    plan.returnAfterMs = int(intOf(member(json, "returnAfterMs")));
    plan.returnProduct = uint16_t(intOf(member(json, "returnProduct"), 0x2D01));
    plan.returnSerial = textOf(member(json, "returnSerial"));
    const Json &endpoints = elements(member(json, "returnEndpoints"));
    // The pair is ordered, IN address first and OUT address second; a list of another length sets
    // neither.
    if (endpoints.size() == 2) {
        plan.returnIn = byteOf(endpoints[0]);
        plan.returnOut = byteOf(endpoints[1]);
    }
    return plan;
}

SimUsbDevice deviceFrom(const Json &json)
{
    SimUsbDevice device;
    device.bus = byteOf(member(json, "bus"), 1);
    for (const Json &port : elements(member(json, "ports")))
        device.ports.push_back(byteOf(port));
    device.vendorId = uint16_t(intOf(member(json, "vendorId")));
    device.productId = uint16_t(intOf(member(json, "productId")));
    // JSON has no hexadecimal numbers, so the file writes 0x0200 as 512, which is also the
    // fallback.
    device.bcdUSB = uint16_t(intOf(member(json, "bcdUSB"), 0x0200));
    const Json &triple = elements(member(json, "class"));
    if (triple.size() == 3) {
        device.deviceClass = byteOf(triple[0]);
        device.deviceSubClass = byteOf(triple[1]);
        device.deviceProtocol = byteOf(triple[2]);
    }
    device.manufacturer = textOf(member(json, "manufacturer"));
    device.product = textOf(member(json, "product"));
    device.serial = textOf(member(json, "serial"));
    device.openError = int(intOf(member(json, "openError")));
    device.claimError = int(intOf(member(json, "claimError")));
    device.openErrorMs = int(intOf(member(json, "openErrorMs")));
    device.claimErrorMs = int(intOf(member(json, "claimErrorMs")));
    device.accessorySwitch = accessorySwitchFrom(member(json, "aoa"));
    device.rawIoSupport = int(intOf(member(json, "rawIoSupport")));
    device.rawIoSetResult = int(intOf(member(json, "rawIoSetResult")));
    device.rawIoMaxSize = int(intOf(member(json, "rawIoMaxSize")));
    for (const Json &configuration : elements(member(json, "configurations")))
        device.configurations.push_back(configurationFrom(configuration));
    return device;
}

} // namespace

std::vector<MachineUsbDevice> machineUsbDevices(std::string &text)
{
    // The setting is read once, so the whole text and the devices describe the same state even if
    // the machine changes meanwhile.
    const Json usb = machineSetting("usb");
    text = dumpJson(usb);
    std::vector<MachineUsbDevice> devices;
    for (const Json &device : elements(member(usb, "devices")))
        devices.push_back({deviceFrom(device), dumpJson(device)});
    return devices;
}

} // namespace winshim
