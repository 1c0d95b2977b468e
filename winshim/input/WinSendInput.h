#pragma once
// Injected input: SendInput with the INPUT records of Windows. Every event that goes in is appended to
// the machine's observed log "input" with the number of the call it came in (counted per process):
// keyboard events as {"call", "type": "key", "vk", "scan", "flags"}, mouse events as {"call",
// "type": "mouse", "dx", "dy", "data" (signed), "flags", "x", "y"} with the pointer after the event.
// Absolute moves put the machine's "pointer" on the nearest pixel (over the virtual desktop with
// MOUSEEVENTF_VIRTUALDESK, else over the primary monitor), so GetCursorPos and the cursor follow; a
// press of VK_CAPITAL toggles the machine's caps lock. The fault plan's "SendInput" entry injects
// its "result" events (0 by default) and sets its "lastError" (ERROR_ACCESS_DENIED by default), as
// when a window of higher integrity is in front.
#include "winshim/base/WinBase.h"

#include <cstdint>

using ULONG_PTR = uintptr_t;

constexpr DWORD INPUT_MOUSE = 0;
constexpr DWORD INPUT_KEYBOARD = 1;

constexpr DWORD KEYEVENTF_EXTENDEDKEY = 0x0001;
constexpr DWORD KEYEVENTF_KEYUP = 0x0002;
constexpr DWORD KEYEVENTF_UNICODE = 0x0004;
constexpr DWORD KEYEVENTF_SCANCODE = 0x0008;

constexpr DWORD MOUSEEVENTF_MOVE = 0x0001;
constexpr DWORD MOUSEEVENTF_LEFTDOWN = 0x0002;
constexpr DWORD MOUSEEVENTF_LEFTUP = 0x0004;
constexpr DWORD MOUSEEVENTF_RIGHTDOWN = 0x0008;
constexpr DWORD MOUSEEVENTF_RIGHTUP = 0x0010;
constexpr DWORD MOUSEEVENTF_MIDDLEDOWN = 0x0020;
constexpr DWORD MOUSEEVENTF_MIDDLEUP = 0x0040;
constexpr DWORD MOUSEEVENTF_WHEEL = 0x0800;
constexpr DWORD MOUSEEVENTF_HWHEEL = 0x1000;
constexpr DWORD MOUSEEVENTF_VIRTUALDESK = 0x4000;
constexpr DWORD MOUSEEVENTF_ABSOLUTE = 0x8000;

struct MOUSEINPUT {
    LONG dx;
    LONG dy;
    DWORD mouseData;
    DWORD dwFlags;
    DWORD time;
    ULONG_PTR dwExtraInfo;
};

struct KEYBDINPUT {
    WORD wVk;
    WORD wScan;
    DWORD dwFlags;
    DWORD time;
    ULONG_PTR dwExtraInfo;
};

struct HARDWAREINPUT {
    DWORD uMsg;
    WORD wParamL;
    WORD wParamH;
};

struct INPUT {
    DWORD type;
    union {
        MOUSEINPUT mi;
        KEYBDINPUT ki;
        HARDWAREINPUT hi;
    };
};
static_assert(sizeof(INPUT) == 40, "INPUT keeps its 64-bit Windows size");
using LPINPUT = INPUT *;

// The number of events injected; fewer than count with the reason in GetLastError.
// ERROR_INVALID_PARAMETER when size is not sizeof(INPUT) or there is nothing to inject.
UINT WINAPI SendInput(UINT count, LPINPUT inputs, int size);
