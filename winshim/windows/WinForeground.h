#pragma once
// The foreground window and the rectangles of windows on the X session's screen.
//
// The foreground window is the one holding the X input focus. The machine file's member "foreground"
// overrides it: {"pid": N} puts a window of process N in front, {"pid": N, "window": H} the window
// with handle H (a window of this process, say), and "none" puts no window there. A window of the X
// session belongs to the process named by its _NET_WM_PID.
#include "winshim/windows/WinShellWindows.h"

// Null when no window is in front (or there is no X session and no "foreground" member), or when the
// fault plan names the call.
HWND WINAPI GetForegroundWindow();

// The window's outer rectangle on the screen and its client rectangle (from 0,0), for windows of the X
// session; FALSE with ERROR_INVALID_WINDOW_HANDLE for any other.
BOOL WINAPI GetWindowRect(HWND window, RECT *rect);
BOOL WINAPI GetClientRect(HWND window, RECT *rect);
