#pragma once
// dwmapi.dll: the compositor's window attributes and frame margins as the tray's windows use them.
// Composition is the machine's "dwmComposition" (on unless false). Every call can be refused by the
// fault plan under its name ("result", E_FAIL when it names none); what took effect is logged in the
// machine's observed "windowCalls".
#include "winshim/windows/WinWindows.h"

struct MARGINS {
    int cxLeftWidth;
    int cxRightWidth;
    int cyTopHeight;
    int cyBottomHeight;
};

constexpr DWORD DWMWA_TRANSITIONS_FORCEDISABLED = 3;
constexpr DWORD DWMWA_USE_IMMERSIVE_DARK_MODE = 20;
constexpr DWORD DWMWA_WINDOW_CORNER_PREFERENCE = 33;
constexpr DWORD DWMWA_SYSTEMBACKDROP_TYPE = 38;
// Undocumented: Mica on the first builds of Windows 11, before the backdrop type existed.
constexpr DWORD DWMWA_MICA_EFFECT = 1029;

constexpr DWORD DWMWCP_ROUND = 2;
constexpr DWORD DWMWCP_ROUNDSMALL = 3;

constexpr DWORD DWMSBT_NONE = 1;
constexpr DWORD DWMSBT_MAINWINDOW = 2;
constexpr DWORD DWMSBT_TRANSIENTWINDOW = 3;

constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);

HRESULT WINAPI DwmIsCompositionEnabled(BOOL *enabled);
// Attributes are 4-byte values. An attribute the machine's Windows build does not know yet (38 before
// 22621, 33 and 1029 before 22000, 20 before 18985) answers E_INVALIDARG, as do other attributes and
// sizes.
HRESULT WINAPI DwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD size);
HRESULT WINAPI DwmExtendFrameIntoClientArea(HWND window, const MARGINS *margins);
