#include "server/platform/windows/VirtualDisplayDevice.h"

#include "common/windows/DeviceInfoSetOwner.h"
#include "server/base/Log.h"
#include "server/platform/windows/DriverPackage.h"

#include <cstring>

namespace Vymora {

namespace {

GUID displayDeviceClass = {0x4D36E968, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const WCHAR driverHardwareId[] = VY_W("Root\\VymoraIdd");

constexpr DWORD hardwareIdBytes = 1024;
constexpr DWORD instanceIdChars = 200;

WCHAR lowerAscii(WCHAR c)
{
    return c >= 'A' && c <= 'Z' ? WCHAR(c - 'A' + 'a') : c;
}

bool sameIdIgnoringCase(const WCHAR *a, const WCHAR *b)
{
    for (; *a && *b; ++a, ++b) {
        if (lowerAscii(*a) != lowerAscii(*b))
            return false;
    }
    return *a == *b;
}

bool isDriverDevice(HDEVINFO set, SP_DEVINFO_DATA &data)
{
    // One more character than is read, so that the first id always ends.
    WCHAR ids[hardwareIdBytes / sizeof(WCHAR) + 1] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID, &type, reinterpret_cast<PBYTE>(ids),
                                           hardwareIdBytes, nullptr))
        return false;
    return sameIdIgnoringCase(ids, driverHardwareId);
}

// The present devices of the display class.
DeviceInfoSetOwner presentDisplayDevices()
{
    return DeviceInfoSetOwner(SetupDiGetClassDevsW(&displayDeviceClass, nullptr, nullptr, DIGCF_PRESENT));
}

bool openDevice(const DeviceInfoSetOwner &list, const WString &instanceId, SP_DEVINFO_DATA &data)
{
    data.cbSize = sizeof data;
    return SetupDiOpenDeviceInfoW(list.get(), instanceId.c_str(), nullptr, 0, &data);
}

bool requestRestart(const DeviceInfoSetOwner &list, SP_DEVINFO_DATA &data)
{
    SP_PROPCHANGE_PARAMS params = {};
    params.ClassInstallHeader.cbSize = sizeof params.ClassInstallHeader;
    params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    params.StateChange = DICS_PROPCHANGE;
    params.Scope = DICS_FLAG_CONFIGSPECIFIC;
    params.HwProfile = 0;
    if (!SetupDiSetClassInstallParamsW(list.get(), &data, &params.ClassInstallHeader, sizeof params)) {
        reportSetupError("cannot prepare the virtual display restart");
        return false;
    }
    if (!SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, list.get(), &data)) {
        reportSetupError("cannot restart the virtual display device");
        return false;
    }
    logOut("virtual display device restarted");
    return true;
}

// Removes the device; false at once when the present-device list cannot be made.
bool removeDevice(const WString &instanceId, bool &listMade)
{
    const DeviceInfoSetOwner list = presentDisplayDevices();
    listMade = bool(list);
    SP_DEVINFO_DATA data = {};
    if (!listMade || !openDevice(list, instanceId, data))
        return false;
    if (SetupDiCallClassInstaller(DIF_REMOVE, list.get(), &data))
        return true;
    reportSetupError("cannot remove the virtual display device");
    return false;
}

bool registerDevice(const DeviceInfoSetOwner &list)
{
    WCHAR className[MAX_CLASS_NAME_LEN] = {};
    SP_DEVINFO_DATA data = {};
    data.cbSize = sizeof data;
    // The hardware id as a multi-string: the id, its terminator and the list's.
    BYTE hardwareIds[(sizeof driverHardwareId / sizeof(WCHAR) + 1) * sizeof(WCHAR)] = {};
    std::memcpy(hardwareIds, driverHardwareId, sizeof driverHardwareId);
    if (!SetupDiClassNameFromGuidW(&displayDeviceClass, className, MAX_CLASS_NAME_LEN, nullptr) ||
        !SetupDiCreateDeviceInfoW(list.get(), className, &displayDeviceClass, nullptr, nullptr, DICD_GENERATE_ID,
                                  &data) ||
        !SetupDiSetDeviceRegistryPropertyW(list.get(), &data, SPDRP_HARDWAREID, hardwareIds, sizeof hardwareIds) ||
        !SetupDiCallClassInstaller(DIF_REGISTERDEVICE, list.get(), &data)) {
        reportSetupError("cannot create the virtual display device");
        return false;
    }
    return true;
}

} // namespace

void reportSetupError(const char *text)
{
    logErr("%s: %lu", text, static_cast<unsigned long>(GetLastError()));
}

bool findVirtualDisplayDevice(WString &instanceId)
{
    const DeviceInfoSetOwner list = presentDisplayDevices();
    if (!list)
        return false;
    SP_DEVINFO_DATA data = {};
    data.cbSize = sizeof data;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(list.get(), index, &data); ++index) {
        if (!isDriverDevice(list.get(), data))
            continue;
        WCHAR id[instanceIdChars] = {};
        if (!SetupDiGetDeviceInstanceIdW(list.get(), &data, id, instanceIdChars, nullptr))
            return false;
        instanceId = WString(id);
        return true;
    }
    return false;
}

bool createVirtualDisplayDevice()
{
    const DeviceInfoSetOwner list(SetupDiCreateDeviceInfoList(&displayDeviceClass, nullptr));
    if (!list) {
        reportSetupError("cannot create the virtual display device");
        return false;
    }
    return registerDevice(list);
}

bool installVirtualDisplayDriver(const WString &inf)
{
    WString instanceId;
    if (findVirtualDisplayDevice(instanceId))
        logOut("virtual display device already present");
    else if (!createVirtualDisplayDevice())
        return false;
    if (inf.empty())
        return true;
    BOOL reboot = FALSE;
    if (UpdateDriverForPlugAndPlayDevicesW(nullptr, driverHardwareId, inf.c_str(), INSTALLFLAG_FORCE, &reboot)) {
        logOut("virtual display driver installed");
        return true;
    }
    if (GetLastError() == ERROR_NO_SUCH_DEVINST) {
        logOut("virtual display driver staged; the device will pick it up");
        return true;
    }
    reportSetupError("cannot install the virtual display driver");
    return false;
}

bool restartVirtualDisplayDevice()
{
    WString instanceId;
    if (!findVirtualDisplayDevice(instanceId)) {
        logErr("there is no virtual display device to restart");
        return false;
    }
    const DeviceInfoSetOwner list = presentDisplayDevices();
    SP_DEVINFO_DATA data = {};
    if (!list || !openDevice(list, instanceId, data))
        return false;
    return requestRestart(list, data);
}

bool removeVirtualDisplay(const WString &inf)
{
    bool result = true;
    WString instanceId;
    if (findVirtualDisplayDevice(instanceId)) {
        bool listMade = false;
        result = removeDevice(instanceId, listMade);
        if (!listMade)
            return false;
    }
    DWORD error = 0;
    if (removeDriverPackage(inf, &error))
        return result;
    logErr("cannot remove the virtual display driver package: %lu", static_cast<unsigned long>(error));
    return false;
}

} // namespace Vymora
