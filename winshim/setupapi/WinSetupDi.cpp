/*
 * Answers the SetupDi calls from the machine file's device tree. A handle leads to a DeviceInfoSet
 * whose elements name devices by instance id; calls that need a device's data read the tree
 * afresh, so an element can outlast its device. A created device lives in the set alone, with its
 * hardware ids kept in the element, until the class installer runs DIF_REGISTERDEVICE; its
 * registered flag then sends reads and changes to the tree. A state change needs its parameters
 * stored beforehand by SetupDiSetClassInstallParamsW.
 */
#include "winshim/setupapi/WinSetupApi.h"

#include "winshim/cfgmgr/DeviceTree.h"
#include "winshim/idd/SimDisplayDriver.h"
#include "winshim/machine/Machine.h"
#include "winshim/registry/WinRegistry.h"
#include "winshim/setupapi/DeviceInfoSet.h"
#include "winshim/setupapi/DriverStore.h"

#include <cstring>
#include <functional>

using winshim::DeviceInfoElement;
using winshim::DeviceInfoSet;
using winshim::Json;

namespace {

// The error reported whenever updateMachine returns false, whatever the change was.
constexpr DWORD genericFailure = 31;
// Written by DICS_DISABLE, and the only problem that enabling or restarting clears.
constexpr int64_t problemDisabled = 22;
// A newly registered device starts with this problem; changeState leaves it in place unless the
// device is disabled.
constexpr int64_t problemNoDriver = 28;

struct ClassName {
    GUID guid;
    const char16_t *name;
};

// The only classes SetupDiClassNameFromGuidW can name; another GUID gives ERROR_INVALID_CLASS
// there, though sets and devices may still use it.
const ClassName classNames[] = {
    {winshim::displayClassGuid, u"Display"},
    {{0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}}, u"USB"},
    {{0x88BAE032, 0x5A81, 0x49F0, {0xBC, 0x3D, 0xA4, 0xFF, 0x13, 0x82, 0x16, 0xD6}}, u"USBDevice"},
};

GUID classOf(const Json &device)
{
    // Starts as zeros so that the result has a definite value even if parseGuid leaves it
    // untouched.
    GUID guid{};
    winshim::parseGuid(winshim::textOf(winshim::member(device, "classGuid")), guid);
    return guid;
}

bool inClass(const DeviceInfoSet &set, const GUID &guid)
{
    // A set made without a class takes devices of every class.
    return !set.hasClass || set.classGuid == guid;
}

bool fail(DWORD error)
{
    // Sets the error and returns false in one step, so that both the bool helpers and the BOOL
    // entry points can end with "return fail(...)".
    SetLastError(error);
    return false;
}

std::string upperText(std::string text)
{
    // Only the bytes a to z change, whatever the locale; other bytes pass through as they are.
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

// The multi-string's texts, up to its empty one or the end of the bytes.
std::vector<std::string> multiString(const BYTE *buffer, DWORD size)
{
    std::vector<std::string> texts;
    // The size is in bytes and the division drops an incomplete last unit: 7 bytes give 3 units.
    const size_t units = size / sizeof(WCHAR);
    WString text;
    for (size_t i = 0; i < units; ++i) {
        WCHAR unit;
        // Copied byte by byte because a BYTE buffer need not be aligned for WCHAR.
        std::memcpy(&unit, buffer + i * sizeof(WCHAR), sizeof unit);
        if (unit != 0) {
            text += unit;
            continue;
        }
        // A null with no text before it ends the list: A, 0, B, 0, 0 gives "A" and "B", and
        // whatever follows is ignored. A buffer that starts with a null gives no texts.
        if (text.empty())
            break;
        texts.push_back(winshim::narrow(text.c_str()));
        text.clear();
    }
    // Keeps a last text that the bytes end before terminating.
    if (!text.empty())
        texts.push_back(winshim::narrow(text.c_str()));
    return texts;
}

WString multiStringOf(const std::vector<std::string> &texts)
{
    // Each text gets its own null and the list one more: "A" and "BC" become A, 0, B, C, 0, 0, six
    // units. An empty list would still give one null, so propertyValue handles that case itself.
    WString out;
    for (const std::string &text : texts) {
        out += winshim::widen(text);
        out += char16_t(0);
    }
    out += char16_t(0);
    return out;
}

bool knownProperty(DWORD property)
{
    // These can be read; SetupDiSetDeviceRegistryPropertyW takes the hardware ids alone.
    return property == SPDRP_HARDWAREID || property == SPDRP_COMPATIBLEIDS || property == SPDRP_DEVICEDESC
        || property == SPDRP_SERVICE;
}

std::vector<std::string> idsOf(const Json *device, const DeviceInfoElement &element, DWORD property)
{
    // Compatible ids exist only in the tree, so a device not yet registered has none, whereas its
    // hardware ids come from the element.
    if (property == SPDRP_COMPATIBLEIDS)
        return device ? winshim::textsOf(*device, "compatibleIds") : std::vector<std::string>();
    return device ? winshim::hardwareIdsOf(*device) : element.hardwareIds;
}

// A property's value as Windows stores it, with its terminating null(s); empty when the device has
// none. A device only the set knows has nothing but the hardware ids given to it.
WString propertyValue(const Json *device, const DeviceInfoElement &element, DWORD property, DWORD &type)
{
    if (property == SPDRP_HARDWAREID || property == SPDRP_COMPATIBLEIDS) {
        type = REG_MULTI_SZ;
        const std::vector<std::string> ids = idsOf(device, element, property);
        return ids.empty() ? WString() : multiStringOf(ids);
    }
    type = REG_SZ;
    const char *key = property == SPDRP_SERVICE ? "service" : "description";
    const std::string text = device ? winshim::textOf(winshim::member(*device, key)) : std::string();
    // The null is part of the value and so counts in the size reported to the caller. A missing
    // text stays wholly empty instead of becoming a lone null, which lets the caller tell that
    // there is no value.
    return text.empty() ? WString() : winshim::widen(text) + char16_t(0);
}

// The element's device as the tree holds it now; null when it is gone.
const Json *treeDevice(const Json &devices, const DeviceInfoElement &element)
{
    // The result belongs to the tree passed in, so callers keep that Json alive while they use it.
    // An unregistered element gives null without a search, even if the tree holds the same id.
    return element.registered ? winshim::deviceById(devices, element.instanceId) : nullptr;
}

size_t addElement(DeviceInfoSet &set, DeviceInfoElement element)
{
    // A device already in the set keeps its element, with any install parameters stored there;
    // opening it twice gives the same index both times.
    for (size_t i = 0; i < set.elements.size(); ++i)
        if (winshim::sameText(set.elements[i].instanceId, element.instanceId))
            return i;
    set.elements.push_back(std::move(element));
    return set.elements.size() - 1;
}

// A change of the element's device in the machine file; ERROR_NO_SUCH_DEVINST when it is gone.
bool changeDevice(const DeviceInfoElement &element, const std::function<void(Json &machine, Json &device)> &change)
{
    // The callback returns nothing, so it leaves its failure here. A false from updateMachine is
    // reported ahead of it.
    DWORD error = ERROR_SUCCESS;
    const bool written = winshim::updateMachine([&](Json &machine) {
        // Looked up inside the update, so that the change applies to the tree being written and
        // not to a copy read earlier.
        Json *device = element.registered ? winshim::deviceById(machine["devices"], element.instanceId) : nullptr;
        if (!device) {
            error = ERROR_NO_SUCH_DEVINST;
            return;
        }
        change(machine, *device);
    });
    if (!written)
        return fail(genericFailure);
    return error == ERROR_SUCCESS || fail(error);
}

bool registerDevice(DeviceInfoElement &element)
{
    // The flag catches a second registration through the same element; the search inside the
    // update catches an id that reached the tree some other way after the element was created.
    if (element.registered)
        return fail(ERROR_DEVINST_ALREADY_EXISTS);
    DWORD error = ERROR_SUCCESS;
    const bool written = winshim::updateMachine([&](Json &machine) {
        Json &devices = machine["devices"];
        if (winshim::deviceById(devices, element.instanceId)) {
            error = ERROR_DEVINST_ALREADY_EXISTS;
            return;
        }
        Json ids = Json::array();
        for (const std::string &id : element.hardwareIds)
            ids.push_back(id);
        // The device enters as present but without a driver, and with no interfaces.
        devices.push_back(Json{{"instanceId", element.instanceId},
                               {"present", true},
                               {"problem", problemNoDriver},
                               {"classGuid", winshim::guidText(element.classGuid)},
                               {"hardwareIds", ids},
                               {"interfaces", Json::array()}});
    });
    if (!written)
        return fail(genericFailure);
    if (error != ERROR_SUCCESS)
        return fail(error);
    // Reached only after a successful write. From here idsOf reads the hardware ids from the tree,
    // so the element's own copy is dropped.
    element.registered = true;
    element.hardwareIds.clear();
    return true;
}

bool changeState(const DeviceInfoSet &set, const DeviceInfoElement &element)
{
    // Parameters stored for the element win over those stored for the whole set, which serve as
    // the fallback.
    const SP_PROPCHANGE_PARAMS *params = element.hasParams ? &element.params : set.hasParams ? &set.params : nullptr;
    if (!params || params->ClassInstallHeader.InstallFunction != DIF_PROPERTYCHANGE)
        return fail(ERROR_NO_CLASSINSTALL_PARAMS);
    // Checked before the machine file is touched, so an unsupported state changes nothing.
    const DWORD state = params->StateChange;
    if (state != DICS_ENABLE && state != DICS_DISABLE && state != DICS_PROPCHANGE)
        return fail(ERROR_INVALID_PARAMETER);
    return changeDevice(element, [state](Json &machine, Json &device) {
        // Enabling and restarting clear problem 22 alone: a disabled device goes from 22 to 0,
        // while one without a driver stays at 28. Disabling overwrites whatever problem was there.
        const int64_t problem = winshim::intOf(winshim::member(device, "problem"));
        if (state == DICS_DISABLE)
            device["problem"] = problemDisabled;
        else if (problem == problemDisabled)
            device["problem"] = 0;
        // Stopping the device unloads its driver, which starts afresh, without a monitor.
        if (winshim::carriesDriverInterface(device))
            winshim::restartDisplayDriver(machine);
    });
}

bool removeDevice(DeviceInfoElement &element)
{
    // The device passed to the callback goes unused, because erasing needs the array that holds it
    // and an iterator into that array.
    const bool removed = changeDevice(element, [&element](Json &machine, Json &) {
        Json &devices = machine["devices"];
        for (auto it = devices.begin(); it != devices.end(); ++it)
            if (winshim::sameText(winshim::textOf(winshim::member(*it, "instanceId")), element.instanceId)) {
                // Erasing invalidates the iterator, so the loop must stop here.
                devices.erase(it);
                break;
            }
        // Runs after the erase so that it works on the tree without the device.
        winshim::settleDisplayDriver(machine);
    });
    // The element stays in the set, which keeps the indexes of the others unchanged; clearing the
    // flag stops later calls from looking for the device in the tree.
    if (removed)
        element.registered = false;
    return removed;
}

} // namespace

HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID *classGuid, PCWSTR enumerator, HWND, DWORD flags)
{
    // With this flag a class GUID is ignored even if given; without it the GUID is required.
    const bool allClasses = flags & DIGCF_ALLCLASSES;
    if (!classGuid && !allClasses) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (winshim::callFaulted("SetupDiGetClassDevsW"))
        return INVALID_HANDLE_VALUE;
    const bool presentOnly = flags & DIGCF_PRESENT;
    HDEVINFO handle = winshim::createSet(allClasses ? nullptr : classGuid, presentOnly);
    DeviceInfoSet *set = winshim::setOf(handle);
    // The added backslash makes the match cover the whole enumerator name: "USB" becomes "usb\"
    // and does not match an id starting with "USBSTOR\". Without an enumerator the prefix is empty
    // and matches every id.
    const std::string prefix = enumerator ? winshim::lowerText(winshim::narrow(enumerator)) + "\\" : std::string();
    const Json devices = winshim::deviceTree();
    for (const Json &device : winshim::elements(devices)) {
        const std::string id = winshim::textOf(winshim::member(device, "instanceId"));
        if ((presentOnly && !winshim::devicePresent(device)) || !inClass(*set, classOf(device))
            || winshim::lowerText(id).compare(0, prefix.size(), prefix) != 0)
            continue;
        // The element takes only the id and class, so the list is a snapshot while other
        // properties are read from the tree when asked for.
        DeviceInfoElement element;
        element.instanceId = id;
        element.classGuid = classOf(device);
        element.registered = true;
        set->elements.push_back(element);
    }
    return handle;
}

HDEVINFO WINAPI SetupDiCreateDeviceInfoList(const GUID *classGuid, HWND)
{
    if (winshim::callFaulted("SetupDiCreateDeviceInfoList"))
        return INVALID_HANDLE_VALUE;
    // The class, if given, limits what can later be created or opened in the set; false lets
    // SetupDiOpenDeviceInfoW open devices that are not present.
    return winshim::createSet(classGuid, false);
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set)
{
    return winshim::destroySet(set);
}

BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD memberIndex, PSP_DEVINFO_DATA data)
{
    DeviceInfoSet *set = winshim::setOf(handle);
    if (!set)
        return FALSE;
    if (!data)
        return fail(ERROR_INVALID_PARAMETER);
    // Callers count up from 0 until this error, which is the normal end of the enumeration and
    // also the answer for an empty set.
    if (memberIndex >= set->elements.size())
        return fail(ERROR_NO_MORE_ITEMS);
    return winshim::describeElement(*set, memberIndex, data);
}

BOOL WINAPI SetupDiGetDeviceRegistryPropertyW(HDEVINFO handle, PSP_DEVINFO_DATA data, DWORD property,
                                              PDWORD propertyRegDataType, PBYTE buffer, DWORD bufferSize,
                                              PDWORD requiredSize)
{
    DeviceInfoElement *element = winshim::elementOf(winshim::setOf(handle), data);
    if (!element)
        return FALSE;
    if (!knownProperty(property))
        return fail(ERROR_INVALID_REG_PROPERTY);
    if (winshim::callFaulted("SetupDiGetDeviceRegistryPropertyW"))
        return FALSE;
    const Json devices = winshim::deviceTree();
    const Json *device = treeDevice(devices, *element);
    // Only a registered element can lose its device; an unregistered one goes on with a null
    // device and its own hardware ids.
    if (element->registered && !device)
        return fail(ERROR_NO_SUCH_DEVINST);
    DWORD type = REG_MULTI_SZ;
    const WString value = propertyValue(device, *element, property, type);
    if (value.empty())
        return fail(ERROR_INVALID_DATA);
    // In bytes, terminators included: the single hardware id "A" takes three units, 6 bytes.
    const DWORD size = DWORD(value.size() * sizeof(WCHAR));
    // The size and type are filled in before the buffer is checked, so a call with a null or short
    // buffer fails but still tells the caller how much to allocate.
    if (requiredSize)
        *requiredSize = size;
    if (propertyRegDataType)
        *propertyRegDataType = type;
    if (!buffer || bufferSize < size)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, value.data(), size);
    return TRUE;
}

BOOL WINAPI SetupDiSetDeviceRegistryPropertyW(HDEVINFO handle, PSP_DEVINFO_DATA data, DWORD property, const BYTE *buffer,
                                              DWORD bufferSize)
{
    DeviceInfoElement *element = winshim::elementOf(winshim::setOf(handle), data);
    if (!element)
        return FALSE;
    if (property != SPDRP_HARDWAREID)
        return fail(ERROR_INVALID_REG_PROPERTY);
    // A null buffer of size 0 is allowed and sets an empty list; multiString then reads nothing.
    if (!buffer && bufferSize)
        return fail(ERROR_INVALID_PARAMETER);
    const std::vector<std::string> ids = multiString(buffer, bufferSize);
    // Before registration the ids stay in the element, from where registerDevice writes them to
    // the tree. Afterwards they replace the tree's list, a change to the machine file that
    // installerRefused can turn down.
    if (!element->registered) {
        if (winshim::callFaulted("SetupDiSetDeviceRegistryPropertyW"))
            return FALSE;
        element->hardwareIds = ids;
        return TRUE;
    }
    if (winshim::installerRefused("SetupDiSetDeviceRegistryPropertyW"))
        return FALSE;
    return changeDevice(*element, [&ids](Json &, Json &device) { device["hardwareIds"] = ids; });
}

BOOL WINAPI SetupDiGetDeviceInstanceIdW(HDEVINFO handle, PSP_DEVINFO_DATA data, PWSTR buffer, DWORD bufferSize,
                                        PDWORD requiredSize)
{
    DeviceInfoElement *element = winshim::elementOf(winshim::setOf(handle), data);
    if (!element)
        return FALSE;
    // Taken from the element and not the tree, so the id can still be read after the device is
    // gone.
    const WString id = winshim::widen(element->instanceId);
    if (requiredSize)
        *requiredSize = DWORD(id.size() + 1);
    // Sizes here are in characters with the terminator: an id of 10 characters needs 11. The
    // needed size is already stored when this fails.
    if (!buffer || bufferSize < id.size() + 1)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    std::copy(id.begin(), id.end(), buffer);
    buffer[id.size()] = 0;
    return TRUE;
}

BOOL WINAPI SetupDiClassNameFromGuidW(const GUID *classGuid, PWSTR className, DWORD classNameSize,
                                      PDWORD requiredSize)
{
    if (!classGuid)
        return fail(ERROR_INVALID_PARAMETER);
    for (const ClassName &entry : classNames) {
        if (!(entry.guid == *classGuid))
            continue;
        const WString name = entry.name;
        // Counts characters with the terminator, so "USB" needs 4, and is set even when the buffer
        // turns out too small.
        if (requiredSize)
            *requiredSize = DWORD(name.size() + 1);
        if (!className || classNameSize < name.size() + 1)
            return fail(ERROR_INSUFFICIENT_BUFFER);
        std::copy(name.begin(), name.end(), className);
        className[name.size()] = 0;
        return TRUE;
    }
    return fail(ERROR_INVALID_CLASS);
}

BOOL WINAPI SetupDiCreateDeviceInfoW(HDEVINFO handle, PCWSTR deviceName, const GUID *classGuid, PCWSTR, HWND,
                                     DWORD creationFlags, PSP_DEVINFO_DATA data)
{
    DeviceInfoSet *set = winshim::setOf(handle);
    if (!set)
        return FALSE;
    const std::string name = winshim::narrow(deviceName);
    if (!classGuid || name.empty())
        return fail(ERROR_INVALID_PARAMETER);
    if (!inClass(*set, *classGuid))
        return fail(ERROR_CLASS_MISMATCH);
    if (winshim::callFaulted("SetupDiCreateDeviceInfoW"))
        return FALSE;
    const bool generate = creationFlags & DICD_GENERATE_ID;
    // For a generated id the name is just the middle part, placed after "ROOT\", so it may not
    // hold a separator. Without the flag the name is the full instance id and may.
    if (generate && name.find('\\') != std::string::npos)
        return fail(ERROR_INVALID_DEVINST_NAME);
    const Json devices = winshim::deviceTree();
    // Created devices are not in the tree until registered, so the generator also needs the ids of
    // this set to avoid giving one out twice.
    std::vector<std::string> taken;
    for (const DeviceInfoElement &element : set->elements)
        taken.push_back(element.instanceId);
    DeviceInfoElement element;
    element.instanceId = generate ? winshim::generatedInstanceId(devices, "ROOT\\" + upperText(name), taken) : name;
    element.classGuid = *classGuid;
    // An id must be new to both the tree and the set, which matters most for a name the caller
    // supplied in full.
    bool known = winshim::deviceById(devices, element.instanceId) != nullptr;
    for (const std::string &id : taken)
        known = known || winshim::sameText(id, element.instanceId);
    if (known)
        return fail(ERROR_DEVINST_ALREADY_EXISTS);
    // The machine file is not touched: the device exists in this set only, and is lost with it
    // unless DIF_REGISTERDEVICE follows.
    set->elements.push_back(element);
    return winshim::describeElement(*set, set->elements.size() - 1, data);
}

BOOL WINAPI SetupDiOpenDeviceInfoW(HDEVINFO handle, PCWSTR instanceId, HWND, DWORD, PSP_DEVINFO_DATA data)
{
    DeviceInfoSet *set = winshim::setOf(handle);
    if (!set)
        return FALSE;
    if (winshim::callFaulted("SetupDiOpenDeviceInfoW"))
        return FALSE;
    const Json devices = winshim::deviceTree();
    const Json *device = winshim::deviceById(devices, winshim::narrow(instanceId));
    // A set limited to present devices treats an absent one as if it did not exist.
    if (!device || (set->presentOnly && !winshim::devicePresent(*device)))
        return fail(ERROR_NO_SUCH_DEVINST);
    if (!inClass(*set, classOf(*device)))
        return fail(ERROR_CLASS_MISMATCH);
    DeviceInfoElement element;
    // Uses the tree's spelling of the id, not the caller's.
    element.instanceId = winshim::textOf(winshim::member(*device, "instanceId"));
    element.classGuid = classOf(*device);
    element.registered = true;
    return winshim::describeElement(*set, addElement(*set, element), data);
}

BOOL WINAPI SetupDiSetClassInstallParamsW(HDEVINFO handle, PSP_DEVINFO_DATA data, PSP_CLASSINSTALL_HEADER params,
                                          DWORD paramsSize)
{
    DeviceInfoSet *set = winshim::setOf(handle);
    if (!set)
        return FALSE;
    if (winshim::callFaulted("SetupDiSetClassInstallParamsW"))
        return FALSE;
    DeviceInfoElement *element = data ? winshim::elementOf(set, data) : nullptr;
    // Data that matches no element must fail here, or the parameters would be stored for the whole
    // set.
    if (data && !element)
        return FALSE;
    bool &has = element ? element->hasParams : set->hasParams;
    SP_PROPCHANGE_PARAMS &kept = element ? element->params : set->params;
    // Null parameters clear what was stored; for an element, changeState then falls back to the
    // set's.
    if (!params) {
        has = false;
        return TRUE;
    }
    // cbSize covers the header alone, while paramsSize covers the whole structure and is checked
    // next.
    if (params->cbSize != sizeof(SP_CLASSINSTALL_HEADER))
        return fail(ERROR_INVALID_USER_BUFFER);
    if (params->InstallFunction != DIF_PROPERTYCHANGE || paramsSize != sizeof(SP_PROPCHANGE_PARAMS))
        return fail(ERROR_INVALID_PARAMETER);
    // A copy is kept, so the caller's structure need not last until the class installer is called.
    // The exact size check above keeps this read within it.
    std::memcpy(&kept, params, sizeof kept);
    has = true;
    return TRUE;
}

BOOL WINAPI SetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO handle, PSP_DEVINFO_DATA data)
{
    DeviceInfoSet *set = winshim::setOf(handle);
    DeviceInfoElement *element = winshim::elementOf(set, data);
    if (!element)
        return FALSE;
    if (winshim::installerRefused("SetupDiCallClassInstaller"))
        return FALSE;
    bool done = false;
    // Each function reports its own error through fail, so done carries only success or failure.
    switch (function) {
    case DIF_REGISTERDEVICE: done = registerDevice(*element); break;
    case DIF_PROPERTYCHANGE: done = changeState(*set, *element); break;
    case DIF_REMOVE: done = removeDevice(*element); break;
    default: return fail(ERROR_INVALID_PARAMETER);
    }
    // The call may have changed the element, so the caller's data is filled in again. Reserved
    // holds the element's index plus one: 1 stands for element 0.
    if (done)
        winshim::describeElement(*set, size_t(data->Reserved - 1), data);
    return done;
}
