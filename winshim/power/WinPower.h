#pragma once
// Power: the execution state a program asks for, and the power plans ("schemes") of powrprof.dll with
// the one setting the tray holds, the lid-close action. The simulated machine keeps the plans under
// "power": {"activeScheme": GUID text, "schemes": {GUID text: {"lidCloseAc": n, "lidCloseDc": n}}},
// GUIDs as 36 characters without braces; without that member it has the one balanced plan with sleep
// on lid close for mains and battery. The powrprof functions are found with GetProcAddress.
//
// Power-setting notifications to windows: the lid switch and the wake-up notices arrive as
// WM_POWERBROADCAST. Each live registration is counted in the machine's observed.power.registrations,
// so that one never unregistered shows there.
#include "winshim/base/WinBase.h"
#include "winshim/registry/WinRegistry.h"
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

using EXECUTION_STATE = DWORD;
constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
constexpr EXECUTION_STATE ES_DISPLAY_REQUIRED = 0x00000002;
constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000u;

// Each call's flags are appended to the machine's observed["SetThreadExecutionState"]. Answers the
// state before the call.
EXECUTION_STATE WINAPI SetThreadExecutionState(EXECUTION_STATE flags);

// The active plan in memory the caller frees with LocalFree.
DWORD WINAPI PowerGetActiveScheme(HKEY userRootPowerKey, GUID **activePolicyGuid);
DWORD WINAPI PowerSetActiveScheme(HKEY userRootPowerKey, const GUID *schemeGuid);
DWORD WINAPI PowerReadACValueIndex(HKEY rootPowerKey, const GUID *schemeGuid, const GUID *subGroupGuid,
                                   const GUID *settingGuid, LPDWORD acValueIndex);
DWORD WINAPI PowerReadDCValueIndex(HKEY rootPowerKey, const GUID *schemeGuid, const GUID *subGroupGuid,
                                   const GUID *settingGuid, LPDWORD dcValueIndex);
DWORD WINAPI PowerWriteACValueIndex(HKEY rootPowerKey, const GUID *schemeGuid, const GUID *subGroupGuid,
                                    const GUID *settingGuid, DWORD acValueIndex);
DWORD WINAPI PowerWriteDCValueIndex(HKEY rootPowerKey, const GUID *schemeGuid, const GUID *subGroupGuid,
                                    const GUID *settingGuid, DWORD dcValueIndex);
