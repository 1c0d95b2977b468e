#pragma once
// Windows of other processes: the simulated shell's taskbar and notification area, described by the
// machine file's member "notificationArea": {"explorer": id of the simulated Explorer that owns the
// windows, "sysPager": false when the main toolbar sits directly under "TrayNotifyWnd", "main": [...],
// "overflow": [...]}. While that Explorer runs, "Shell_TrayWnd" > "TrayNotifyWnd" > "SysPager" exist,
// with a "ToolbarWindow32" below when "main" is listed, and "NotifyIconOverflowWindow" >
// "ToolbarWindow32" when "overflow" is. A button is {"text", "owner": "alive" | "gone" | "none",
// "record": false (no record of the icon), "rect": [left, top, right, bottom]}; its record and text lie
// in Explorer's memory (WinProcessMemory.h). A WM_MOUSEMOVE sent to a toolbar is logged in
// observed.shellMessages as {"toolbar", "message", "x", "y", "keys"} and makes the toolbar drop the
// button under the point when its owner is gone, as the shell does.
#include "winshim/windows/WinWindows.h"

constexpr UINT WM_MOUSEMOVE = 0x0200;

constexpr UINT TB_GETBUTTON = WM_USER + 23;
constexpr UINT TB_BUTTONCOUNT = WM_USER + 24;
constexpr UINT TB_GETITEMRECT = WM_USER + 29;

using LPDWORD = DWORD *;
using DWORD_PTR = uintptr_t;
using INT_PTR = intptr_t;

struct TBBUTTON {
    int iBitmap;
    int idCommand;
    BYTE fsState;
    BYTE fsStyle;
    BYTE bReserved[6];
    DWORD_PTR dwData;
    INT_PTR iString;
};
static_assert(sizeof(TBBUTTON) == 32, "TBBUTTON keeps its 64-bit Windows size");

// Top-level windows of the class (ignoring the case of A to Z); only the simulated shell's are found.
// windowName must be null.
HWND WINAPI FindWindowW(LPCWSTR className, LPCWSTR windowName);
// The next child of parent after childAfter (null: the first) of the class.
HWND WINAPI FindWindowExW(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName);
// The thread id; processId (may be null) receives the owning process: Explorer for the shell's windows,
// this process for its own, the "foreground" member's process for the window it put in front
// (WinForeground.h), the _NET_WM_PID of a window of the X session. 0 for a window that is gone or
// names no process.
DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId);
BOOL WINAPI IsWindow(HWND window);
// To a shell toolbar: TB_BUTTONCOUNT, TB_GETBUTTON and TB_GETITEMRECT (lParam a block of Explorer's
// memory from VirtualAllocEx) and WM_MOUSEMOVE. To a window of this process: its procedure runs at once
// when the calling thread owns it; any other window answers 0.
LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
