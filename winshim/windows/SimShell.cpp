/*
 * Plays Explorer's notification area: window searches, toolbar messages and reads of Explorer's
 * memory are answered from the machine's "notificationArea" member. A caller finds a toolbar
 * through the searches, asks it for a button by message, and gets a structure written into
 * Explorer's memory whose pointers lead back here through readShellMemory. Button addresses and
 * owner handles are not stored but computed from toolbar and index, so the code that makes an
 * address and the code that resolves it must keep to one layout. Handles that are not the shell's
 * go on to the process's own windows and, for process ids, to the foreground window and the X
 * session.
 */
#include "winshim/windows/WinShellWindows.h"

#include "winshim/base/Utf.h"
#include "winshim/base/WinThread.h"
#include "winshim/machine/Machine.h"
#include "winshim/objects/Objects.h"
#include "winshim/process/RemoteMemory.h"
#include "winshim/process/SimProcesses.h"
#include "winshim/windows/ForegroundWindows.h"
#include "winshim/windows/WindowTable.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using winshim::Json;

// The shell's windows: fixed handles far above this process's own. needs names the member of
// "notificationArea" without which the window does not exist.
struct ShellWindow {
    uintptr_t handle;
    uintptr_t parent;
    const char *className;
    const char *needs;
};

constexpr uintptr_t mainToolbar = 0x7E0010;
constexpr uintptr_t overflowToolbar = 0x7E0018;

// Class names are in lower case because lowerClass folds the caller's name before the comparison.
// The order is the one in which findChild walks siblings.
const ShellWindow shellWindows[] = {
    {0x7E0004, 0, "shell_traywnd", nullptr},
    {0x7E0008, 0x7E0004, "traynotifywnd", nullptr},
    {0x7E000C, 0x7E0008, "syspager", "sysPager"},
    {mainToolbar, 0x7E000C, "toolbarwindow32", "main"},
    {0x7E0014, 0, "notifyiconoverflowwindow", "overflow"},
    {overflowToolbar, 0x7E0014, "toolbarwindow32", "overflow"},
};

// Owners of buttons: those in the first range are windows that exist, those in the second are gone.
constexpr uintptr_t aliveOwners = 0x7C0000;
constexpr uintptr_t goneOwners = 0x7D0000;
constexpr uintptr_t ownerRange = 0x10000;

// Where a toolbar's button keeps its record (32 bytes) and its text (512 bytes) in Explorer's memory.
constexpr uintptr_t recordBase = 0x40000000;
// The strides leave room for 256 buttons a toolbar (0x1000000 / 0x10000), and readShellMemory
// divides by them to get toolbar and index back.
constexpr uintptr_t toolbarStride = 0x1000000;
constexpr uintptr_t buttonStride = 0x10000;
constexpr uintptr_t textOffset = 0x8000;
constexpr size_t recordSize = 32;
constexpr size_t textSize = 512;

// An entry point takes one snapshot and passes it down, so the call works on one state, while the
// next call sees what mouseMove changed.
Json area()
{
    return winshim::machineSetting("notificationArea");
}

DWORD explorerOf(const Json &shell)
{
    return DWORD(winshim::intOf(winshim::member(shell, "explorer")));
}

// Nothing of the shell exists unless its Explorer is running. The pager is there unless "sysPager"
// is false; a toolbar needs its member to be an array, and an empty one will do.
bool exists(const Json &shell, const ShellWindow &window)
{
    if (!winshim::simulatedRunning(explorerOf(shell)))
        return false;
    if (!window.needs)
        return true;
    const Json &need = winshim::member(shell, window.needs);
    return std::strcmp(window.needs, "sysPager") == 0 ? winshim::boolOf(need, true) : need.is_array();
}

// The window's parent as it stands: the main toolbar sits under "TrayNotifyWnd" without a pager.
uintptr_t parentOf(const Json &shell, const ShellWindow &window)
{
    if (window.handle == mainToolbar && !winshim::boolOf(winshim::member(shell, "sysPager"), true))
        return 0x7E0008;
    return window.parent;
}

// A handle stops resolving as soon as its window no longer exists, so one kept past Explorer's end
// gives null.
const ShellWindow *shellWindow(const Json &shell, HWND handle)
{
    for (const ShellWindow &window : shellWindows)
        if (window.handle == reinterpret_cast<uintptr_t>(handle) && exists(shell, window))
            return &window;
    return nullptr;
}

std::string lowerClass(LPCWSTR name)
{
    std::string text = name ? winshim::toUtf8(name) : std::string();
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// Siblings up to and including after are skipped; if after is not a child of parent, nothing is
// found. A null class matches any class, but a non-empty window name matches no window. For
// example, parent 0 with after 0x7E0004 and a null class gives 0x7E0014 when "overflow" is an
// array.
HWND findChild(uintptr_t parent, HWND after, LPCWSTR className, LPCWSTR windowName)
{
    const Json shell = area();
    const std::string wanted = lowerClass(className);
    bool passed = after == nullptr;
    for (const ShellWindow &window : shellWindows) {
        if (!exists(shell, window) || parentOf(shell, window) != parent)
            continue;
        if (!passed) {
            passed = window.handle == reinterpret_cast<uintptr_t>(after);
            continue;
        }
        if ((!className || wanted == window.className) && (!windowName || !*windowName))
            return reinterpret_cast<HWND>(window.handle);
    }
    return nullptr;
}

const char *toolbarName(uintptr_t toolbar)
{
    return toolbar == mainToolbar ? "main" : "overflow";
}

const Json &buttonsOf(const Json &shell, uintptr_t toolbar)
{
    return winshim::member(shell, toolbarName(toolbar));
}

// Button 2 of toolbar 1 has its record at 0x40000000 + 0x1000000 + 2 * 0x10000 = 0x41020000 and
// its text at 0x41028000.
uintptr_t recordAddress(int toolbar, size_t index)
{
    return recordBase + uintptr_t(toolbar) * toolbarStride + index * buttonStride;
}

// The handle follows from the button's position, so below index 256 no two buttons share one:
// index 2 of toolbar 1 gives (256 + 2) * 4 + 4 = 0x40C, hence 0x7C040C when alive.
uintptr_t ownerOf(const Json &button, int toolbar, size_t index)
{
    const std::string owner = winshim::textOf(winshim::member(button, "owner"), "alive");
    const uintptr_t slot = (uintptr_t(toolbar) * 256 + index) * 4 % ownerRange;
    if (owner == "none")
        return 0;
    return (owner == "gone" ? goneOwners : aliveOwners) + slot + 4;
}

// The four numbers are edges, not a size: [10, 0, 34, 24] is a button 24 wide.
RECT rectOf(const Json &button)
{
    const Json &r = winshim::member(button, "rect");
    return RECT{LONG(winshim::intOf(r[0])), LONG(winshim::intOf(r[1])), LONG(winshim::intOf(r[2])),
                LONG(winshim::intOf(r[3]))};
}

TBBUTTON buttonOf(const Json &button, int toolbar, size_t index)
{
    TBBUTTON out{};
    out.iBitmap = int(index);
    out.idCommand = int(1000 + index);
    out.fsState = 0x04;
    const uintptr_t record = recordAddress(toolbar, index);
    // Both fields are addresses in Explorer's memory, or zero when the button has no record or
    // text; readShellMemory resolves them.
    out.dwData = winshim::boolOf(winshim::member(button, "record"), true) ? record : 0;
    out.iString = winshim::member(button, "text").is_string() ? INT_PTR(record + textOffset) : 0;
    return out;
}

// The shell drops a button whose owner is gone when the pointer passes over it.
void mouseMove(uintptr_t toolbar, WPARAM keys, LPARAM point)
{
    // Each half is a signed 16-bit coordinate, so 0xFFFF in the low half means x = -1.
    const int x = int(int16_t(point & 0xFFFF));
    const int y = int(int16_t((point >> 16) & 0xFFFF));
    winshim::observe(
        "shellMessages",
        Json{{"toolbar", toolbarName(toolbar)}, {"message", "WM_MOUSEMOVE"}, {"x", x}, {"y", y}, {"keys", keys}});
    winshim::updateMachine([&](Json &machine) {
        Json &buttons = machine["notificationArea"][toolbarName(toolbar)];
        if (!buttons.is_array())
            return;
        for (auto it = buttons.begin(); it != buttons.end(); ++it) {
            const RECT r = rectOf(*it);
            const bool under = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
            if (under && winshim::textOf(winshim::member(*it, "owner")) == "gone") {
                // Erasing invalidates the iterator, so the loop must end here. Later buttons move
                // down one index, and their record addresses and owner handles change with it.
                buttons.erase(it);
                return;
            }
        }
    });
}

LRESULT toolbarMessage(const Json &shell, uintptr_t toolbar, UINT message, WPARAM wParam, LPARAM lParam)
{
    const Json &buttons = buttonsOf(shell, toolbar);
    const int index = toolbar == mainToolbar ? 0 : 1;
    const DWORD explorer = explorerOf(shell);
    // This message and WM_MOUSEMOVE carry no button index in wParam, so they must be answered
    // before the range check.
    if (message == TB_BUTTONCOUNT)
        return LRESULT(buttons.size());
    if (message == WM_MOUSEMOVE) {
        mouseMove(toolbar, wParam, lParam);
        return 0;
    }
    if (wParam >= buttons.size())
        return FALSE;
    const Json &button = buttons[wParam];
    // lParam is an address in Explorer's process, so the structure is written there and the caller
    // has to read it back from there.
    if (message == TB_GETBUTTON) {
        const TBBUTTON out = buttonOf(button, index, wParam);
        return winshim::writeRemote(explorer, uintptr_t(lParam), &out, sizeof out);
    }
    if (message == TB_GETITEMRECT) {
        const RECT out = rectOf(button);
        return winshim::writeRemote(explorer, uintptr_t(lParam), &out, sizeof out);
    }
    return 0;
}

// The bytes of a button's record or text, as a whole region or its start.
size_t buttonMemory(const Json &button, int toolbar, size_t index, uintptr_t offset, BYTE *out, size_t size)
{
    // Zero-filled so that the rest of the region reads as zeros. At most 255 UTF-16 units of text
    // are copied (512 / 2 - 1), which keeps a terminator at the end.
    BYTE region[textSize] = {};
    size_t length = recordSize;
    if (offset == 0) {
        const uintptr_t owner = ownerOf(button, toolbar, index);
        std::memcpy(region, &owner, sizeof owner);
    } else if (offset == textOffset && winshim::member(button, "text").is_string()) {
        const std::u16string text = winshim::toUtf16(winshim::textOf(winshim::member(button, "text")));
        std::memcpy(region, text.data(), std::min(text.size(), textSize / 2 - 1) * 2);
        length = textSize;
    } else {
        // Only the exact start of a record or text can be read; an address inside one yields 0
        // bytes.
        return 0;
    }
    const size_t n = std::min(size, length);
    std::memcpy(out, region, n);
    return n;
}

} // namespace

namespace winshim {

// Undoes recordAddress: 0x41028000 leaves offset 0x1028000, which is toolbar 1, index 2 and
// remainder 0x8000, the text. A process other than Explorer, or an address outside the layout,
// yields 0 bytes.
size_t readShellMemory(DWORD pid, uintptr_t address, void *out, size_t size)
{
    const Json shell = area();
    if (pid != explorerOf(shell) || address < recordBase)
        return 0;
    const uintptr_t offset = address - recordBase;
    const int toolbar = int(offset / toolbarStride);
    const size_t index = (offset % toolbarStride) / buttonStride;
    const Json &buttons = member(shell, toolbar == 0 ? "main" : "overflow");
    if (toolbar > 1 || index >= buttons.size())
        return 0;
    return buttonMemory(buttons[index], toolbar, index, offset % buttonStride, static_cast<BYTE *>(out), size);
}

} // namespace winshim

// Parent 0 limits the search to the shell's top-level windows.
HWND WINAPI FindWindowW(LPCWSTR className, LPCWSTR windowName)
{
    return findChild(0, nullptr, className, windowName);
}

HWND WINAPI FindWindowExW(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName)
{
    if (parent == HWND_MESSAGE)
        return nullptr;
    return findChild(reinterpret_cast<uintptr_t>(parent), childAfter, className, windowName);
}

DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId)
{
    const Json shell = area();
    DWORD pid = 0;
    // The shell's handles are tried first and the X session last. placedForeground may leave pid
    // at 0, and the session is then asked as well.
    if (shellWindow(shell, window))
        pid = explorerOf(shell);
    else if (winshim::windowExists(window))
        pid = GetCurrentProcessId();
    else if (!winshim::placedForeground(window, pid))
        pid = winshim::sessionWindowPid(window);
    if (!pid) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId)
        *processId = pid;
    // A window of another process gets a made-up thread id, its pid plus one: pid 4242 gives 4243.
    return pid == GetCurrentProcessId() ? GetCurrentThreadId() : pid + 1;
}

BOOL WINAPI IsWindow(HWND window)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(window);
    // The range alone decides, so an alive owner such as 0x7C0004 passes even after its button has
    // gone.
    if (value >= aliveOwners && value < aliveOwners + ownerRange)
        return TRUE;
    return shellWindow(area(), window) || winshim::windowExists(window);
}

LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const Json shell = area();
    const ShellWindow *own = shellWindow(shell, window);
    if (own && (own->handle == mainToolbar || own->handle == overflowToolbar))
        return toolbarMessage(shell, own->handle, message, wParam, lParam);
    // The shell's other windows exist only to be found, and answer 0 to every message.
    if (own)
        return 0;
    return winshim::sendToOwnWindow(window, message, wParam, lParam);
}
