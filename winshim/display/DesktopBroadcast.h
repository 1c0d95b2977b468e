#pragma once
// What Windows pushes to windows when the desktop or the power state changes: WM_DISPLAYCHANGE to
// every top-level window, and WM_POWERBROADCAST (the lid switch, the two wake-up notices) to the
// windows registered for power-setting notifications. A change this process makes is delivered by
// the call that made it; a change of the machine file (a test, another process) by the machine's
// watcher thread, through the windows' queues. Internal to the stand-in.
#include "winshim/windows/WinWindows.h"

#include <functional>

namespace winshim {

// Starts watching the machine for this process, once; called when the first top-level window is made.
void watchDesktopBroadcasts();

// Runs change (which writes the machine's desktop) and, when it succeeds, sends WM_DISPLAYCHANGE for
// the desktop now in the machine: to the calling thread's top-level windows at once and to the others
// through their queues. The watcher does not tell the same change again.
bool changeDesktop(const std::function<bool()> &change);

// The lid switch's state now, as a window registered for it is told.
bool lidOpen();
// Posts the lid switch's state to one window.
void postLidState(HWND window, bool open);

} // namespace winshim
