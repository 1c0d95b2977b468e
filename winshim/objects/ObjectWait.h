#pragma once
// Waiting on events together with something that is not a kernel object (a thread's message queue).
// Internal to the stand-in.
#include "winshim/base/WinBase.h"

#include <functional>

namespace winshim {

// Waits as WaitForMultipleObjects waits for any one of count events (count may be 0), and returns
// WAIT_OBJECT_0 + count as soon as ready() is true. ready is asked again after every wake-up that
// wakeObjectWaiters causes.
DWORD waitForObjects(DWORD count, const HANDLE *objects, DWORD milliseconds, const std::function<bool()> &ready);
// Wakes every waiter of this process (and, harmlessly, those of other processes of the machine).
void wakeObjectWaiters();

} // namespace winshim
