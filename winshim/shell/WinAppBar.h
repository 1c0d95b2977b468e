#pragma once
// The taskbar's position, as the shell reports it: the machine file's member "taskbar":
// {"edge": "left" | "top" | "right" | "bottom", "rect": [left, top, right, bottom]}. Without that
// member the call fails, as on a machine whose shell has no taskbar; the fault plan's
// "SHAppBarMessage" fails it too. Only ABM_GETTASKBARPOS is answered; every other message fails.
#include "winshim/windows/WinWindows.h"

using UINT_PTR = uintptr_t;

constexpr DWORD ABM_GETTASKBARPOS = 0x00000005;

constexpr UINT ABE_LEFT = 0;
constexpr UINT ABE_TOP = 1;
constexpr UINT ABE_RIGHT = 2;
constexpr UINT ABE_BOTTOM = 3;

struct APPBARDATA {
    DWORD cbSize;
    HWND hWnd;
    UINT uCallbackMessage;
    UINT uEdge;
    RECT rc;
    LPARAM lParam;
};
static_assert(sizeof(APPBARDATA) == 48, "APPBARDATA keeps its 64-bit Windows size");

// For ABM_GETTASKBARPOS: fills data's uEdge and rc and answers TRUE; FALSE when data is null, its
// cbSize is not the structure's size or the machine has no taskbar.
UINT_PTR WINAPI SHAppBarMessage(DWORD message, APPBARDATA *data);
