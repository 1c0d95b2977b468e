/*
 * Answers cfgmgr32's interface and device-node queries from the simulated machine's device tree,
 * which is read anew on each call. A call checks its required pointers, lets a planned fault end
 * it, and only then looks at the tree. A DEVINST is a position in that tree, so a number from
 * CM_Locate_DevNodeW fits the status and registry calls only while the devices keep their order.
 * Interface lists are sized in characters, properties in bytes.
 */
#include "winshim/cfgmgr/WinCfgMgr.h"

#include "winshim/cfgmgr/DeviceTree.h"
#include "winshim/machine/Machine.h"
#include "winshim/registry/WinRegistry.h"

#include <cstdio>
#include <cstring>

namespace {

// Changes A to Z only, whatever the locale; other bytes pass through as they are.
std::string lowerAscii(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// A null text reads as empty, and a unit above 0x7F becomes '?', so it matches only a '?' in the
// tree.
std::string ascii(const WCHAR *text)
{
    std::string out;
    for (; text && *text; ++text)
        out += *text < 0x80 ? char(*text) : '?';
    return out;
}

// One unit for each byte, with no decoding of UTF-8, so the length stays that of the text.
WString wide(const std::string &text)
{
    WString out;
    for (unsigned char c : text)
        out += char16_t(c);
    return out;
}

// Gives lower-case digits in braces: 38 characters and the null, which fit the 40 bytes.
std::string guidText(const GUID &g)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return buffer;
}

bool present(const winshim::Json &device)
{
    return winshim::boolOf(winshim::member(device, "present"), true);
}

// Leaves result alone when no fault is planned; a fault without a "result" counts as CR_FAILURE.
bool faulted(const char *api, CONFIGRET &result)
{
    winshim::Json fault;
    if (!winshim::takeFault(api, fault))
        return false;
    result = CONFIGRET(winshim::intOf(winshim::member(fault, "result"), CR_FAILURE));
    return true;
}

// The double-null-terminated list of the class's interface paths.
WString interfaceList(const GUID &interfaceClass, ULONG flags)
{
    const std::string wanted = guidText(interfaceClass);
    WString list;
    const winshim::Json devices = winshim::deviceTree();
    for (const winshim::Json &device : winshim::elements(devices)) {
        if (!(flags & CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES) && !present(device))
            continue;
        for (const winshim::Json &iface : winshim::elements(winshim::member(device, "interfaces"))) {
            // The wanted text is already in lower case, so only the tree's spelling needs
            // lowering.
            if (lowerAscii(winshim::textOf(winshim::member(iface, "class"))) != wanted)
                continue;
            list += wide(winshim::textOf(winshim::member(iface, "path")));
            list += char16_t(0);
        }
    }
    // Ends the list after the last path's own null: paths "ab" and "c" take 3 + 2 + 1 = 6
    // characters, and a class without interfaces gives a list of 1.
    list += char16_t(0);
    return list;
}

// The result points into devices, so the caller must keep that tree while using it. Presence is
// not checked: the interface of an absent device is found too.
const winshim::Json *deviceOfInterface(const winshim::Json &devices, const std::string &path)
{
    for (const winshim::Json &device : winshim::elements(devices))
        for (const winshim::Json &iface : winshim::elements(winshim::member(device, "interfaces")))
            if (lowerAscii(winshim::textOf(winshim::member(iface, "path"))) == lowerAscii(path))
                return &device;
    return nullptr;
}

} // namespace

// Builds the same list as CM_Get_Device_Interface_ListW, so equal flags give a fitting size unless
// the tree changes between the two calls.
CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeW(PULONG length, LPGUID interfaceClass, DEVINSTID_W,
                                                    ULONG flags)
{
    if (!length || !interfaceClass)
        return CR_INVALID_POINTER;
    CONFIGRET result = CR_SUCCESS;
    if (faulted("CM_Get_Device_Interface_List_SizeW", result))
        return result;
    *length = ULONG(interfaceList(*interfaceClass, flags).size());
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Device_Interface_ListW(LPGUID interfaceClass, DEVINSTID_W, PZZWSTR buffer,
                                               ULONG bufferLength, ULONG flags)
{
    if (!interfaceClass || !buffer)
        return CR_INVALID_POINTER;
    CONFIGRET result = CR_SUCCESS;
    if (faulted("CM_Get_Device_Interface_ListW", result))
        return result;
    const WString list = interfaceList(*interfaceClass, flags);
    // The size counts the closing null, and a buffer that is too small is left untouched.
    if (list.size() > bufferLength)
        return CR_BUFFER_SMALL;
    std::memcpy(buffer, list.data(), list.size() * sizeof(WCHAR));
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Device_Interface_PropertyW(LPCWSTR deviceInterface, const DEVPROPKEY *propertyKey,
                                                   DEVPROPTYPE *propertyType, PBYTE buffer, PULONG bufferSize,
                                                   ULONG)
{
    if (!deviceInterface || !propertyKey || !propertyType || !bufferSize)
        return CR_INVALID_POINTER;
    CONFIGRET result = CR_SUCCESS;
    if (faulted("CM_Get_Device_Interface_PropertyW", result))
        return result;
    const winshim::Json devices = winshim::deviceTree();
    const winshim::Json *device = deviceOfInterface(devices, ascii(deviceInterface));
    if (!device)
        return CR_NO_SUCH_DEVICE_INTERFACE;
    // The instance id is the one property answered; both halves of the key must match.
    if (!(propertyKey->fmtid == DEVPKEY_Device_InstanceId.fmtid) || propertyKey->pid != DEVPKEY_Device_InstanceId.pid)
        return CR_NO_SUCH_VALUE;
    const WString id = wide(winshim::textOf(winshim::member(*device, "instanceId")));
    const ULONG size = ULONG((id.size() + 1) * sizeof(WCHAR));
    *propertyType = DEVPROP_TYPE_STRING;
    // bufferSize is both input and output, so the caller's room is saved before the needed size
    // replaces it. An id of 10 characters needs (10 + 1) * 2 = 22 bytes.
    const ULONG room = *bufferSize;
    *bufferSize = size;
    // Type and size are already set here, so a first call with a null buffer learns both.
    if (!buffer || room < size)
        return CR_BUFFER_SMALL;
    std::memcpy(buffer, id.c_str(), size);
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Locate_DevNodeW(PDEVINST devInst, DEVINSTID_W deviceId, ULONG flags)
{
    if (!devInst)
        return CR_INVALID_POINTER;
    CONFIGRET result = CR_SUCCESS;
    if (faulted("CM_Locate_DevNodeW", result))
        return result;
    const std::string wanted = lowerAscii(ascii(deviceId));
    const winshim::Json devices = winshim::deviceTree();
    DEVINST node = 0;
    for (const winshim::Json &device : winshim::elements(devices)) {
        // Counted before the comparison, so passed-over devices use up numbers too: the third
        // entry is 3, and 0 stays free to mean no node.
        ++node;
        if (lowerAscii(winshim::textOf(winshim::member(device, "instanceId"))) != wanted)
            continue;
        // The first entry with this id decides: if it is absent, the search ends here unless
        // phantoms are asked for.
        if (!present(device) && !(flags & CM_LOCATE_DEVNODE_PHANTOM))
            return CR_NO_SUCH_DEVNODE;
        *devInst = node;
        return CR_SUCCESS;
    }
    return CR_NO_SUCH_DEVNODE;
}

CONFIGRET WINAPI CM_Get_DevNode_Status(PULONG status, PULONG problemNumber, DEVINST devInst, ULONG)
{
    if (!status || !problemNumber)
        return CR_INVALID_POINTER;
    CONFIGRET result = CR_SUCCESS;
    if (faulted("CM_Get_DevNode_Status", result))
        return result;
    const winshim::Json devices = winshim::deviceTree();
    // Guards the index below: with three devices, 1 to 3 pass and 3 reads devices[2].
    if (devInst == 0 || devInst > winshim::elements(devices).size())
        return CR_NO_SUCH_DEVNODE;
    const winshim::Json &device = devices[devInst - 1];
    const ULONG problem = ULONG(winshim::intOf(winshim::member(device, "problem")));
    *problemNumber = problem;
    // A problem outranks presence, so DN_HAS_PROBLEM then stands alone. An absent device without a
    // problem has status 0, and the call still succeeds.
    if (problem)
        *status = DN_HAS_PROBLEM;
    else
        *status = present(device) ? DN_DRIVER_LOADED | DN_STARTED : 0;
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_DevNode_Registry_PropertyW(DEVINST devInst, ULONG property, PULONG regDataType, void *buffer,
                                                   PULONG length, ULONG)
{
    if (!length)
        return CR_INVALID_POINTER;
    CONFIGRET result = CR_SUCCESS;
    if (faulted("CM_Get_DevNode_Registry_PropertyW", result))
        return result;
    const winshim::Json devices = winshim::deviceTree();
    if (devInst == 0 || devInst > winshim::elements(devices).size())
        return CR_NO_SUCH_DEVNODE;
    if (property != CM_DRP_DRIVER)
        return CR_NO_SUCH_VALUE;
    const winshim::Json key = winshim::member(devices[devInst - 1], "driverKey");
    // A missing or empty key means that no driver is bound.
    if (winshim::textOf(key).empty())
        return CR_NO_SUCH_VALUE;
    const WString text = wide(winshim::textOf(key));
    const ULONG size = ULONG((text.size() + 1) * sizeof(WCHAR));
    // Saved before length is overwritten with the size needed, as for the interface property.
    const ULONG room = *length;
    *length = size;
    if (!buffer || room < size)
        return CR_BUFFER_SMALL;
    std::memcpy(buffer, text.c_str(), size);
    // The type is optional and is written on success only, not along with CR_BUFFER_SMALL.
    if (regDataType)
        *regDataType = REG_SZ;
    return CR_SUCCESS;
}
