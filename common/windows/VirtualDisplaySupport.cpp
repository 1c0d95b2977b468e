#include "common/windows/VirtualDisplaySupport.h"

#include "common/windows/WindowsBuild.h"

#include <vector>

namespace Vymora {

namespace {

// The interface class the virtual display driver registers.
GUID driverInterfaceClass = {0xC6A7F9B4, 0x3E2D, 0x4B18, {0x9A, 0x5C, 0x7D, 0x1E, 0x0F, 0x84, 0xB6, 0x2A}};

constexpr int maxListAttempts = 8;
constexpr uint32_t firstIndirectDisplayBuild = 10240;

bool nativeMachineIsArm()
{
    HMODULE kernel32 = GetModuleHandleW(VY_W("kernel32.dll"));
    if (!kernel32)
        return false;
    using IsWow64Process2Fn = BOOL(WINAPI *)(HANDLE, USHORT *, USHORT *);
    auto isWow64Process2 = reinterpret_cast<IsWow64Process2Fn>(GetProcAddress(kernel32, "IsWow64Process2"));
    if (!isWow64Process2)
        return false;
    USHORT processMachine = 0;
    USHORT nativeMachine = 0;
    if (!isWow64Process2(GetCurrentProcess(), &processMachine, &nativeMachine))
        return false;
    return nativeMachine == IMAGE_FILE_MACHINE_ARM64 || nativeMachine == IMAGE_FILE_MACHINE_ARM;
}

bool deviceHasProblem(DEVINST node)
{
    ULONG status = 0;
    ULONG problem = 0;
    return CM_Get_DevNode_Status(&status, &problem, node, 0) == CR_SUCCESS && (status & DN_HAS_PROBLEM);
}

} // namespace

int findDriverInterface(WString &path)
{
    for (int attempt = 0; attempt < maxListAttempts; ++attempt) {
        ULONG length = 0;
        if (CM_Get_Device_Interface_List_SizeW(&length, &driverInterfaceClass, nullptr,
                                               CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES) != CR_SUCCESS)
            return 2;
        if (length < 2)
            return 0;
        std::vector<WCHAR> list(length, 0);
        const CONFIGRET result = CM_Get_Device_Interface_ListW(&driverInterfaceClass, nullptr, list.data(), length,
                                                               CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES);
        if (result == CR_BUFFER_SMALL)
            continue;
        if (result != CR_SUCCESS)
            return 2;
        if (list[0] == 0)
            return 0;
        path = WString(list.data());
        return 1;
    }
    return 2;
}

WString presentDriverInterface()
{
    ULONG length = 0;
    if (CM_Get_Device_Interface_List_SizeW(&length, &driverInterfaceClass, nullptr,
                                           CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS ||
        length < 2)
        return WString();
    std::vector<WCHAR> list(length, 0);
    if (CM_Get_Device_Interface_ListW(&driverInterfaceClass, nullptr, list.data(), length,
                                      CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS)
        return WString();
    return WString(list.data());
}

bool deviceNodeOfInterface(const WString &path, DEVINST &node)
{
    DEVPROPTYPE type = 0;
    ULONG size = 0;
    CM_Get_Device_Interface_PropertyW(path.c_str(), &DEVPKEY_Device_InstanceId, &type, nullptr, &size, 0);
    if (size == 0)
        return false;
    std::vector<WCHAR> instanceId(size / 2 + 1, 0);
    if (CM_Get_Device_Interface_PropertyW(path.c_str(), &DEVPKEY_Device_InstanceId, &type,
                                          reinterpret_cast<PBYTE>(instanceId.data()), &size, 0) != CR_SUCCESS)
        return false;
    return CM_Locate_DevNodeW(&node, instanceId.data(), CM_LOCATE_DEVNODE_PHANTOM) == CR_SUCCESS;
}

int virtualDisplaySupport()
{
    return virtualDisplaySupportAt(windowsBuildNumber());
}

int virtualDisplaySupportAt(uint32_t windowsBuild)
{
    if (nativeMachineIsArm())
        return DisplayArmPc;
    if (windowsBuild < firstIndirectDisplayBuild)
        return DisplayWindowsTooOld;
    WString path;
    const int found = findDriverInterface(path);
    if (found == 0)
        return DisplayDriverNotInstalled;
    if (found == 2)
        return DisplaySupportAvailable;
    DEVINST node = 0;
    if (deviceNodeOfInterface(path, node) && deviceHasProblem(node))
        return DisplayDriverProblem;
    return DisplaySupportAvailable;
}

} // namespace Vymora
