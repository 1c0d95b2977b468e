#pragma once
// cfgmgr32's device-interface and device-node calls over the simulated machine's device tree,
// member "devices": an array of {"instanceId": text, "present": bool (true), "problem": number (0),
// "interfaces": [{"class": "{guid}", "path": text}], "driverKey": text}; "driverKey" (the device's
// key below the registry's device classes, such as "{guid}\\0003") is there once a driver package is
// bound to the device. A device's DEVINST is its place in the array
// plus 1. Every call takes its API name's entry of the fault plan as its CONFIGRET.
#include "winshim/base/WinBase.h"

using CONFIGRET = DWORD;
using DEVINST = DWORD;
using PDEVINST = DEVINST *;
using DEVINSTID_W = WCHAR *;
using PZZWSTR = WCHAR *;
using PULONG = ULONG *;
using PBYTE = BYTE *;
using LPGUID = GUID *;
using DEVPROPTYPE = ULONG;
using DEVPROPID = ULONG;

struct DEVPROPKEY {
    GUID fmtid;
    DEVPROPID pid;
};

constexpr CONFIGRET CR_SUCCESS = 0x00;
constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
constexpr CONFIGRET CR_INVALID_FLAG = 0x04;
constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0D;
constexpr CONFIGRET CR_FAILURE = 0x13;
constexpr CONFIGRET CR_BUFFER_SMALL = 0x1A;
constexpr CONFIGRET CR_NO_SUCH_VALUE = 0x25;
constexpr CONFIGRET CR_NO_SUCH_DEVICE_INTERFACE = 0x37;

constexpr ULONG CM_GET_DEVICE_INTERFACE_LIST_PRESENT = 0x0;
constexpr ULONG CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES = 0x1;
constexpr ULONG CM_LOCATE_DEVNODE_NORMAL = 0x0;
constexpr ULONG CM_LOCATE_DEVNODE_PHANTOM = 0x1;

constexpr ULONG DN_DRIVER_LOADED = 0x00000002;
constexpr ULONG DN_STARTED = 0x00000008;
constexpr ULONG DN_HAS_PROBLEM = 0x00000400;

constexpr DEVPROPTYPE DEVPROP_TYPE_STRING = 0x00000012;

constexpr ULONG CM_DRP_DRIVER = 0x0000000A;

// {78C34FC8-104A-4ACA-9EA4-524D52996E57}, 256
constexpr DEVPROPKEY DEVPKEY_Device_InstanceId = {
    {0x78C34FC8, 0x104A, 0x4ACA, {0x9E, 0xA4, 0x52, 0x4D, 0x52, 0x99, 0x6E, 0x57}}, 256};

// Size in characters of the double-null-terminated list of interface paths of the class.
CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeW(PULONG length, LPGUID interfaceClass, DEVINSTID_W deviceId,
                                                    ULONG flags);
CONFIGRET WINAPI CM_Get_Device_Interface_ListW(LPGUID interfaceClass, DEVINSTID_W deviceId, PZZWSTR buffer,
                                               ULONG bufferLength, ULONG flags);
// With a null buffer (or one too small): CR_BUFFER_SMALL and the size in bytes.
CONFIGRET WINAPI CM_Get_Device_Interface_PropertyW(LPCWSTR deviceInterface, const DEVPROPKEY *propertyKey,
                                                   DEVPROPTYPE *propertyType, PBYTE buffer, PULONG bufferSize,
                                                   ULONG flags);
CONFIGRET WINAPI CM_Locate_DevNodeW(PDEVINST devInst, DEVINSTID_W deviceId, ULONG flags);
CONFIGRET WINAPI CM_Get_DevNode_Status(PULONG status, PULONG problemNumber, DEVINST devInst, ULONG flags);
// A registry property of a device node; of them only CM_DRP_DRIVER, the driver key as REG_SZ (sizes
// in bytes, the terminating null included). CR_NO_SUCH_VALUE when no driver is bound to the device,
// CR_BUFFER_SMALL (with the size needed) when the buffer is missing or too small.
CONFIGRET WINAPI CM_Get_DevNode_Registry_PropertyW(DEVINST devInst, ULONG property, PULONG regDataType, void *buffer,
                                                   PULONG length, ULONG flags);
