#include "winshim/cfgmgr/UsbDeviceNodes.h"

#include "winshim/cfgmgr/DeviceTree.h"
#include "winshim/usb/SimUsbBus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace winshim {

namespace {

const char usbClass[] = "{36fc9e60-c465-11cf-8056-444553540000}";

// What Windows binds to an interface of a class, on a machine with nothing unusual installed.
struct ClassDriver {
    uint8_t interfaceClass;
    const char *service;
    const char *description;
    const char *classGuid;
};

const ClassDriver classDrivers[] = {
    {0x01, "usbaudio", "USB Audio Device", "{4d36e96c-e325-11ce-bfc1-08002be10318}"},
    {0x03, "HidUsb", "USB Input Device", "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}"},
    {0x08, "USBSTOR", "USB Mass Storage Device", usbClass},
    {0xFF, "WinUSB", "WinUsb Device", "{88bae032-5a81-49f0-bc3d-a4ff138216d6}"},
};

std::string format(const char *pattern, unsigned a, unsigned b = 0, unsigned c = 0)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

std::string suffixOf(const SimUsbDevice &device)
{
    if (!device.serial.empty())
        return device.serial;
    std::string suffix = "5&" + std::to_string(device.bus);
    for (uint8_t port : device.ports)
        suffix += "&" + std::to_string(port);
    return suffix;
}

std::string deviceIds(const SimUsbDevice &device)
{
    return format("USB\\VID_%04X&PID_%04X", device.vendorId, device.productId);
}

Json wholeDeviceNode(const SimUsbDevice &device)
{
    const std::string ids = deviceIds(device);
    const unsigned c = device.deviceClass, s = device.deviceSubClass, p = device.deviceProtocol;
    return Json{
        {"instanceId", ids + "\\" + suffixOf(device)},
        {"present", true},
        {"problem", 0},
        {"classGuid", usbClass},
        {"description", "USB Composite Device"},
        {"service", "usbccgp"},
        {"hardwareIds", {ids}},
        {"compatibleIds",
         {format("USB\\DevClass_%02X&SubClass_%02X&Prot_%02X", c, s, p),
          format("USB\\DevClass_%02X&SubClass_%02X", c, s), format("USB\\DevClass_%02X", c), "USB\\COMPOSITE"}}};
}

Json interfaceNode(const SimUsbDevice &device, size_t number, const SimUsbAltSetting &setting)
{
    const std::string ids = deviceIds(device) + format("&MI_%02X", unsigned(number));
    const unsigned c = setting.interfaceClass, s = setting.interfaceSubClass, p = setting.interfaceProtocol;
    Json node{{"instanceId", ids + "\\" + suffixOf(device)},
              {"present", true},
              {"problem", 0},
              {"description", "USB Device"},
              {"service", ""},
              {"hardwareIds", {ids}},
              {"compatibleIds",
               {format("USB\\Class_%02X&SubClass_%02X&Prot_%02X", c, s, p),
                format("USB\\Class_%02X&SubClass_%02X", c, s), format("USB\\Class_%02X", c)}}};
    for (const ClassDriver &driver : classDrivers)
        if (driver.interfaceClass == setting.interfaceClass) {
            node["service"] = driver.service;
            node["description"] = driver.description;
            node["classGuid"] = driver.classGuid;
        }
    return node;
}

std::vector<Json> nodesOf(const SimUsbDevice &device)
{
    std::vector<Json> nodes{wholeDeviceNode(device)};
    if (device.configurations.empty())
        return nodes;
    const std::vector<SimUsbInterface> &interfaces = device.configurations.front().interfaces;
    for (size_t number = 0; number < interfaces.size(); ++number)
        if (!interfaces[number].altSettings.empty())
            nodes.push_back(interfaceNode(device, number, interfaces[number].altSettings.front()));
    return nodes;
}

bool isBusNode(const std::vector<Json> &nodes, const Json &device)
{
    const std::string id = textOf(member(device, "instanceId"));
    for (const Json &node : nodes)
        if (sameText(textOf(member(node, "instanceId")), id))
            return true;
    return false;
}

Json unplugged(Json device)
{
    device["present"] = false;
    return device;
}

} // namespace

bool usbBusSelected()
{
    const char *choice = std::getenv("WINSHIM_USB");
    return choice && std::strcmp(choice, "sim") == 0;
}

bool isUsbNode(const Json &device)
{
    return lowerText(textOf(member(device, "instanceId"))).compare(0, 4, "usb\\") == 0;
}

std::vector<Json> usbBusNodes()
{
    std::vector<Json> nodes;
    if (!usbBusSelected())
        return nodes;
    for (const std::shared_ptr<SimUsbPort> &port : SimUsbBus::instance().attached())
        for (Json &node : nodesOf(port->description))
            nodes.push_back(std::move(node));
    return nodes;
}

Json withHeldMembers(const Json &devices, Json node)
{
    if (const Json *held = deviceById(devices, textOf(member(node, "instanceId"))))
        for (auto it = held->begin(); it != held->end(); ++it)
            if (it.key() != "instanceId" && it.key() != "present")
                node[it.key()] = it.value();
    return node;
}

void addUsbDeviceNodes(Json &devices)
{
    if (!usbBusSelected())
        return;
    const std::vector<Json> nodes = usbBusNodes();
    Json tree = Json::array();
    for (const Json &device : elements(devices))
        if (!isBusNode(nodes, device))
            tree.push_back(isUsbNode(device) ? unplugged(device) : device);
    for (const Json &node : nodes)
        tree.push_back(withHeldMembers(devices, node));
    devices = std::move(tree);
}

} // namespace winshim
