#pragma once
// SetupAPI over the simulated machine's device tree (winshim/cfgmgr/DeviceTree.h) and driver store
// (member "driverStore"). A device information set lives in this process; what it registers, changes
// or removes is written into the machine file at once, so that the next process finds it. Calls
// that change the machine need administrator rights (winshim/machine/Elevation.h) and fail with
// ERROR_ACCESS_DENIED without them. Every call takes its API name's entry of the fault plan as a
// failure with that entry's "lastError".
#include "winshim/base/WinBase.h"
#include "winshim/windows/WinWindows.h"

using HDEVINFO = void *;
using DI_FUNCTION = UINT;
using PDWORD = DWORD *;
using PBYTE = BYTE *;
using PCWSTR = const WCHAR *;
using PWSTR = WCHAR *;
using PVOID = void *;
using ULONG_PTR = uintptr_t;

struct SP_DEVINFO_DATA {
    DWORD cbSize; // sizeof(SP_DEVINFO_DATA)
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA *;

struct SP_CLASSINSTALL_HEADER {
    DWORD cbSize; // sizeof(SP_CLASSINSTALL_HEADER), 8
    DI_FUNCTION InstallFunction;
};
using PSP_CLASSINSTALL_HEADER = SP_CLASSINSTALL_HEADER *;

struct SP_PROPCHANGE_PARAMS {
    SP_CLASSINSTALL_HEADER ClassInstallHeader;
    DWORD StateChange;
    DWORD Scope;
    DWORD HwProfile;
};

constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;
constexpr DWORD ERROR_CLASS_MISMATCH = 0xE0000201u;
constexpr DWORD ERROR_INVALID_DEVINST_NAME = 0xE0000205u;
constexpr DWORD ERROR_INVALID_CLASS = 0xE0000206u;
constexpr DWORD ERROR_DEVINST_ALREADY_EXISTS = 0xE0000207u;
constexpr DWORD ERROR_DEVINFO_NOT_REGISTERED = 0xE0000208u;
constexpr DWORD ERROR_INVALID_REG_PROPERTY = 0xE0000209u;
constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020Bu;
constexpr DWORD ERROR_NO_CLASSINSTALL_PARAMS = 0xE0000215u;
constexpr DWORD ERROR_INF_IN_USE_BY_DEVICES = 0xE000023Du;

constexpr DWORD REG_MULTI_SZ = 7;

constexpr DWORD DIGCF_PRESENT = 0x00000002;
constexpr DWORD DIGCF_ALLCLASSES = 0x00000004;

constexpr DWORD DICD_GENERATE_ID = 0x00000001;

constexpr DWORD SPDRP_DEVICEDESC = 0x00000000;
constexpr DWORD SPDRP_HARDWAREID = 0x00000001;
constexpr DWORD SPDRP_COMPATIBLEIDS = 0x00000002;
constexpr DWORD SPDRP_SERVICE = 0x00000004;

constexpr DI_FUNCTION DIF_REMOVE = 0x05;
constexpr DI_FUNCTION DIF_PROPERTYCHANGE = 0x12;
constexpr DI_FUNCTION DIF_REGISTERDEVICE = 0x19;

constexpr DWORD DICS_ENABLE = 1;
constexpr DWORD DICS_DISABLE = 2;
constexpr DWORD DICS_PROPCHANGE = 3;
constexpr DWORD DICS_FLAG_GLOBAL = 1;
constexpr DWORD DICS_FLAG_CONFIGSPECIFIC = 2;

constexpr DWORD MAX_CLASS_NAME_LEN = 32;

constexpr DWORD SPOST_NONE = 0;
constexpr DWORD SPOST_PATH = 1;
constexpr DWORD SP_COPY_REPLACEONLY = 0x00000002;
constexpr DWORD SP_COPY_NOOVERWRITE = 0x00000008;
constexpr DWORD SUOI_FORCEDELETE = 0x00000001;

// Devices of the class (every class with DIGCF_ALLCLASSES), only present ones with DIGCF_PRESENT.
// INVALID_HANDLE_VALUE on failure.
HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID *classGuid, PCWSTR enumerator, HWND parent, DWORD flags);
HDEVINFO WINAPI SetupDiCreateDeviceInfoList(const GUID *classGuid, HWND parent);
BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set);
// ERROR_NO_MORE_ITEMS past the last member.
BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO set, DWORD memberIndex, PSP_DEVINFO_DATA data);
// SPDRP_HARDWAREID and SPDRP_COMPATIBLEIDS (REG_MULTI_SZ; the device's "hardwareIds" and
// "compatibleIds"), SPDRP_DEVICEDESC and SPDRP_SERVICE (REG_SZ; its "description" and "service").
// Sizes in bytes. ERROR_INSUFFICIENT_BUFFER with the size needed; ERROR_INVALID_DATA when the device
// has no such value (an empty text or list counts as none).
BOOL WINAPI SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property,
                                              PDWORD propertyRegDataType, PBYTE buffer, DWORD bufferSize,
                                              PDWORD requiredSize);
// Only SPDRP_HARDWAREID.
BOOL WINAPI SetupDiSetDeviceRegistryPropertyW(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property, const BYTE *buffer,
                                              DWORD bufferSize);
// Sizes in characters, the terminating null included.
BOOL WINAPI SetupDiGetDeviceInstanceIdW(HDEVINFO set, PSP_DEVINFO_DATA data, PWSTR buffer, DWORD bufferSize,
                                        PDWORD requiredSize);
BOOL WINAPI SetupDiClassNameFromGuidW(const GUID *classGuid, PWSTR className, DWORD classNameSize,
                                      PDWORD requiredSize);
// With DICD_GENERATE_ID the instance id is "ROOT\<name>\NNNN"; the device is known only to the set
// until DIF_REGISTERDEVICE.
BOOL WINAPI SetupDiCreateDeviceInfoW(HDEVINFO set, PCWSTR deviceName, const GUID *classGuid, PCWSTR description,
                                     HWND parent, DWORD creationFlags, PSP_DEVINFO_DATA data);
BOOL WINAPI SetupDiOpenDeviceInfoW(HDEVINFO set, PCWSTR instanceId, HWND parent, DWORD openFlags,
                                   PSP_DEVINFO_DATA data);
// Only the 20-byte SP_PROPCHANGE_PARAMS of DIF_PROPERTYCHANGE.
BOOL WINAPI SetupDiSetClassInstallParamsW(HDEVINFO set, PSP_DEVINFO_DATA data, PSP_CLASSINSTALL_HEADER params,
                                          DWORD paramsSize);
// DIF_REGISTERDEVICE (the device joins the tree, without a driver), DIF_PROPERTYCHANGE (enable,
// disable, or restart: the driver starts afresh) and DIF_REMOVE (the device leaves the tree).
BOOL WINAPI SetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO set, PSP_DEVINFO_DATA data);

// Stages an INF (which must exist as a file; its content is not read) in the driver store as
// "oemN.inf", a package being known by its file name. A staged package gives ERROR_FILE_EXISTS,
// except with SP_COPY_REPLACEONLY, which succeeds only for a staged one. The stored path and its
// file-name part are given back in both cases.
BOOL WINAPI SetupCopyOEMInfW(PCWSTR sourceInf, PCWSTR sourceMediaLocation, DWORD sourceMediaType, DWORD copyStyle,
                             PWSTR destinationName, DWORD destinationNameSize, PDWORD requiredSize,
                             PWSTR *destinationNameComponent);
// Removes "oemN.inf" from the store; a package still bound to a device needs SUOI_FORCEDELETE.
BOOL WINAPI SetupUninstallOEMInfW(PCWSTR infFileName, DWORD flags, PVOID reserved);
