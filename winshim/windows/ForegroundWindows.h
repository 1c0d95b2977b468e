#pragma once
// What GetWindowThreadProcessId asks of the foreground's windows. Internal to the stand-in.
#include "winshim/windows/WinWindows.h"

namespace winshim {

// True for the window the machine file's "foreground" member put in front, with its process in pid.
bool placedForeground(HWND window, DWORD &pid);
// The process of a window of the X session (its _NET_WM_PID); 0 when it names none.
DWORD sessionWindowPid(HWND window);

} // namespace winshim
