#include "winshim/cfgmgr/DeviceTree.h"

#include "winshim/base/Utf.h"
#include "winshim/cfgmgr/UsbDeviceNodes.h"
#include "winshim/machine/Machine.h"

#include <cstdio>
#include <set>

namespace winshim {

namespace {

// What Windows shows for a device whose driver is not installed.
constexpr int64_t problemNoDriver = 28;

std::string interfacePathOf(const std::string &instanceId)
{
    std::string path = "\\\\?\\";
    for (char c : instanceId)
        path += c == '\\' ? '#' : c;
    return path + "#" + guidText(driverInterfaceGuid);
}

// The numbers of the driver keys already given out under the class.
std::set<int> driverKeysOf(const Json &devices, const std::string &classGuid)
{
    std::set<int> used;
    const std::string prefix = classGuid + "\\";
    for (const Json &device : elements(devices)) {
        const std::string key = lowerText(textOf(member(device, "driverKey")));
        if (key.compare(0, prefix.size(), prefix) == 0)
            used.insert(std::atoi(key.c_str() + prefix.size()));
    }
    return used;
}

std::string numbered(const std::string &prefix, int number)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04d", number);
    return prefix + "\\" + digits;
}

} // namespace

const GUID displayClassGuid = {0x4D36E968, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID driverInterfaceGuid = {0xC6A7F9B4, 0x3E2D, 0x4B18, {0x9A, 0x5C, 0x7D, 0x1E, 0x0F, 0x84, 0xB6, 0x2A}};

std::string guidText(const GUID &g)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return buffer;
}

std::string lowerText(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

bool sameText(const std::string &a, const std::string &b)
{
    return lowerText(a) == lowerText(b);
}

std::string narrow(const WCHAR *text)
{
    return text ? toUtf8(text) : std::string();
}

WString widen(const std::string &text)
{
    return toUtf16(text);
}

bool devicePresent(const Json &device)
{
    return boolOf(member(device, "present"), true);
}

Json deviceTree()
{
    Json devices = machineSetting("devices");
    addUsbDeviceNodes(devices);
    return devices;
}

std::vector<std::string> textsOf(const Json &device, const std::string &key)
{
    std::vector<std::string> texts;
    for (const Json &text : elements(member(device, key)))
        if (text.is_string())
            texts.push_back(text.get<std::string>());
    return texts;
}

std::vector<std::string> hardwareIdsOf(const Json &device)
{
    return textsOf(device, "hardwareIds");
}

Json *deviceById(Json &devices, const std::string &instanceId)
{
    if (!devices.is_array())
        return nullptr;
    for (Json &device : devices)
        if (sameText(textOf(member(device, "instanceId")), instanceId))
            return &device;
    return nullptr;
}

const Json *deviceById(const Json &devices, const std::string &instanceId)
{
    for (const Json &device : elements(devices))
        if (sameText(textOf(member(device, "instanceId")), instanceId))
            return &device;
    return nullptr;
}

std::string generatedInstanceId(const Json &devices, const std::string &prefix, const std::vector<std::string> &taken)
{
    for (int number = 0;; ++number) {
        const std::string id = numbered(prefix, number);
        bool used = deviceById(devices, id) != nullptr;
        for (const std::string &other : taken)
            used = used || sameText(other, id);
        if (!used)
            return id;
    }
}

void bindPackage(Json &devices, Json &device, const std::string &package)
{
    const std::string classGuid = lowerText(textOf(member(device, "classGuid")));
    if (textOf(member(device, "driverKey")).empty() && !classGuid.empty()) {
        const std::set<int> used = driverKeysOf(devices, classGuid);
        int number = 0;
        while (used.count(number))
            ++number;
        device["driverKey"] = numbered(classGuid, number);
    }
    device["driverPackage"] = package;
    if (intOf(member(device, "problem")) == problemNoDriver)
        device["problem"] = 0;
    if (classGuid == guidText(displayClassGuid) && !carriesDriverInterface(device))
        device["interfaces"].push_back(Json{{"class", guidText(driverInterfaceGuid)},
                                            {"path", interfacePathOf(textOf(member(device, "instanceId")))}});
}

void unbindPackage(Json &device)
{
    device.erase("driverPackage");
    device.erase("driverKey");
    device["problem"] = problemNoDriver;
    Json kept = Json::array();
    for (const Json &iface : elements(member(device, "interfaces")))
        if (lowerText(textOf(member(iface, "class"))) != guidText(driverInterfaceGuid))
            kept.push_back(iface);
    device["interfaces"] = kept;
}

bool carriesDriverInterface(const Json &device)
{
    for (const Json &iface : elements(member(device, "interfaces")))
        if (lowerText(textOf(member(iface, "class"))) == guidText(driverInterfaceGuid))
            return true;
    return false;
}

bool parseGuid(const std::string &text, GUID &guid)
{
    unsigned int parts[11];
    if (text.size() != 38
        || std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &parts[0], &parts[1], &parts[2],
                       &parts[3], &parts[4], &parts[5], &parts[6], &parts[7], &parts[8], &parts[9], &parts[10])
               != 11)
        return false;
    guid.Data1 = parts[0];
    guid.Data2 = uint16_t(parts[1]);
    guid.Data3 = uint16_t(parts[2]);
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = uint8_t(parts[3 + i]);
    return true;
}

bool displayDriverRunning(const Json &devices)
{
    for (const Json &device : elements(devices))
        if (devicePresent(device) && intOf(member(device, "problem")) == 0 && carriesDriverInterface(device))
            return true;
    return false;
}

} // namespace winshim
