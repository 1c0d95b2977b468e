#pragma once
// cfgmgr32's device-event registrations. The product finds both calls at run time in "cfgmgr32.dll".
// Over the simulated USB bus (WINSHIM_USB=sim) a stand-in thread watches the bus and calls every
// registration for the USB device interface class with an arrival or a removal whenever a device is
// plugged in or pulled out; over the real library nothing ever changes, so no callback runs.
// CM_Register_Notification takes its fault plan entry's "result" as its CONFIGRET.
#include "winshim/cfgmgr/WinCfgMgr.h"

using PVOID = void *;

struct HCMNOTIFICATION__;
using HCMNOTIFICATION = HCMNOTIFICATION__ *;
using PHCMNOTIFICATION = HCMNOTIFICATION *;

enum CM_NOTIFY_FILTER_TYPE : DWORD {
    CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE = 0,
    CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE = 1,
    CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE = 2,
};

enum CM_NOTIFY_ACTION : DWORD {
    CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL = 0,
    CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL = 1,
    CM_NOTIFY_ACTION_DEVICEQUERYREMOVE = 2,
    CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED = 3,
    CM_NOTIFY_ACTION_DEVICEREMOVEPENDING = 4,
    CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE = 5,
};

constexpr DWORD CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES = 0x00000001;
constexpr CONFIGRET CR_INVALID_DATA = 0x1F;
constexpr size_t MAX_DEVICE_ID_LEN = 200;

struct CM_NOTIFY_FILTER {
    DWORD cbSize;
    DWORD Flags;
    CM_NOTIFY_FILTER_TYPE FilterType;
    DWORD Reserved;
    union {
        struct {
            GUID ClassGuid;
        } DeviceInterface;
        struct {
            HANDLE hTarget;
        } DeviceHandle;
        struct {
            WCHAR InstanceId[MAX_DEVICE_ID_LEN];
        } DeviceInstance;
    } u;
};
using PCM_NOTIFY_FILTER = CM_NOTIFY_FILTER *;
static_assert(sizeof(CM_NOTIFY_FILTER) == 416, "the filter keeps its Windows size");

// For interface events: the class and the interface's symbolic link, NUL-terminated.
struct CM_NOTIFY_EVENT_DATA {
    CM_NOTIFY_FILTER_TYPE FilterType;
    DWORD Reserved;
    union {
        struct {
            GUID ClassGuid;
            WCHAR SymbolicLink[1];
        } DeviceInterface;
    } u;
};
using PCM_NOTIFY_EVENT_DATA = CM_NOTIFY_EVENT_DATA *;

using PCM_NOTIFY_CALLBACK = DWORD(CALLBACK *)(HCMNOTIFICATION notification, PVOID context, CM_NOTIFY_ACTION action,
                                              PCM_NOTIFY_EVENT_DATA eventData, DWORD eventDataSize);

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}
constexpr GUID GUID_DEVINTERFACE_USB_DEVICE = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

CONFIGRET WINAPI CM_Register_Notification(PCM_NOTIFY_FILTER filter, PVOID context, PCM_NOTIFY_CALLBACK callback,
                                          PHCMNOTIFICATION notification);
// Once it returns, the registration's callback is not running and is not called again (unless it is
// the callback itself that unregisters).
CONFIGRET WINAPI CM_Unregister_Notification(HCMNOTIFICATION notification);
