/*
 * Tells which window is in front, whose it is and where windows lie, from the machine's
 * "foreground" member and the X session. The member, when an object or a string, overrides the
 * session's focus. X window ids travel unchanged inside HWNDs, so geometry and process lookups
 * turn the handle back into an id.
 */
#include "winshim/windows/WinForeground.h"

#include "winshim/machine/Machine.h"
#include "winshim/windows/ForegroundWindows.h"
#include "winshim/windows/XSession.h"

namespace {

// The window the "foreground" member puts in front: far from this process's own handles and the
// shell's.
constexpr uintptr_t placedWindow = 0x7F0004;

HWND placedHandle(const winshim::Json &placed)
{
    const winshim::Json &handle = winshim::member(placed, "window");
    return reinterpret_cast<HWND>(uintptr_t(handle.is_null() ? placedWindow : winshim::intOf(handle)));
}

HWND handleOfX(uint32_t window)
{
    return reinterpret_cast<HWND>(uintptr_t(window));
}

// A handle that does not fit 32 bits gives 0, meaning no X window, since cutting it down could
// name a different one.
uint32_t xWindowOf(HWND window)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(window);
    return value > 0 && value <= UINT32_MAX ? uint32_t(value) : 0;
}

bool sessionGeometry(HWND window, winshim::XRect &rect)
{
    const uint32_t x = xWindowOf(window);
    if (x && winshim::xWindowGeometry(x, rect))
        return true;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

} // namespace

namespace winshim {

// A placed window without a pid returns false, which lets the caller go on to the session.
bool placedForeground(HWND window, DWORD &pid)
{
    const Json placed = machineSetting("foreground");
    if (!placed.is_object() || window != placedHandle(placed))
        return false;
    pid = DWORD(intOf(member(placed, "pid")));
    return pid != 0;
}

DWORD sessionWindowPid(HWND window)
{
    const uint32_t x = xWindowOf(window);
    return x ? xWindowPid(x) : 0;
}

} // namespace winshim

HWND WINAPI GetForegroundWindow()
{
    // Counted as any call the machine names (a test sees the popup's polls); a fault puts no window there.
    winshim::Json fault;
    if (winshim::takeFault("GetForegroundWindow", fault))
        return nullptr;
    const winshim::Json placed = winshim::machineSetting("foreground");
    if (placed.is_object())
        return placedHandle(placed);
    // Any string, whatever its text, means that no window is in front.
    if (placed.is_string())
        return nullptr;
    return handleOfX(winshim::xFocusWindow());
}

BOOL WINAPI GetWindowRect(HWND window, RECT *rect)
{
    winshim::XRect at;
    if (!rect || !sessionGeometry(window, at))
        return FALSE;
    // The border counts on both sides: x 10, width 800 and border 2 give left 8, outer width 804
    // and right 812.
    const int outerWidth = at.width + 2 * at.border;
    const int outerHeight = at.height + 2 * at.border;
    *rect = RECT{LONG(at.x - at.border), LONG(at.y - at.border), LONG(at.x - at.border + outerWidth),
                 LONG(at.y - at.border + outerHeight)};
    return TRUE;
}

// The client area leaves out the border and starts at 0, 0.
BOOL WINAPI GetClientRect(HWND window, RECT *rect)
{
    winshim::XRect at;
    if (!rect || !sessionGeometry(window, at))
        return FALSE;
    *rect = RECT{0, 0, LONG(at.width), LONG(at.height)};
    return TRUE;
}
