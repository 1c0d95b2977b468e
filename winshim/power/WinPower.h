#pragma once
// Power-setting notifications to windows: the lid switch and the wake-up notices arrive as
// WM_POWERBROADCAST. Each live registration is counted in the machine's observed.power.registrations,
// so that one never unregistered shows there.
#include "winshim/base/WinBase.h"
#include "winshim/windows/WinWindows.h"

struct HPOWERNOTIFY__;
using HPOWERNOTIFY = HPOWERNOTIFY__ *;
using LPCGUID = const GUID *;

constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x00000000;

constexpr UINT WM_POWERBROADCAST = 0x0218;
constexpr WPARAM PBT_APMRESUMESUSPEND = 0x0007;
constexpr WPARAM PBT_APMRESUMEAUTOMATIC = 0x0012;
constexpr WPARAM PBT_POWERSETTINGCHANGE = 0x8013;

// The lid switch: its data is one DWORD, 0 while the lid is shut and 1 while it is open.
extern const GUID GUID_LIDSWITCH_STATE_CHANGE;

struct POWERBROADCAST_SETTING {
    GUID PowerSetting;
    DWORD DataLength;
    BYTE Data[1];
};

// Only window recipients are known. The window is told the setting's current value at once (posted).
HPOWERNOTIFY WINAPI RegisterPowerSettingNotification(HANDLE recipient, LPCGUID powerSettingGuid, DWORD flags);
BOOL WINAPI UnregisterPowerSettingNotification(HPOWERNOTIFY handle);
