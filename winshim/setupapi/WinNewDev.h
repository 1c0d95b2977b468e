#pragma once
// newdev: binding a driver package to the devices of a hardware id, and removing a package with its
// bindings. Both need administrator rights and an INF that exists as a file; DiUninstallDriverW is
// found in newdev.dll's export table, where a test can make it missing.
#include "winshim/base/WinBase.h"
#include "winshim/setupapi/WinSetupApi.h"

using PBOOL = BOOL *;

constexpr DWORD INSTALLFLAG_FORCE = 0x00000001;

// Stages the package and binds it to every present device that has the hardware id (in any case)
// among its own, the nodes of the simulated USB bus included; ERROR_NO_SUCH_DEVINST when there is
// none, the package then staged all the same.
BOOL WINAPI UpdateDriverForPlugAndPlayDevicesW(HWND parent, LPCWSTR hardwareId, LPCWSTR fullInfPath,
                                               DWORD installFlags, PBOOL rebootRequired);
// Takes the package staged from an INF of that file name away from its devices and out of the store;
// ERROR_NOT_FOUND when none is staged.
BOOL WINAPI DiUninstallDriverW(HWND parent, LPCWSTR infPath, DWORD flags, PBOOL needReboot);
