#include "tray/ui/DeadIconSweep.h"

#include "tray/base/TrayLog.h"
#include "tray/ui/RemoteToolbar.h"
#include "winshim/include/winapi.h"

#include <cstring>

namespace {

// A button's text is a pointer into Explorer only from here up; below it names a string resource.
constexpr intptr_t FirstTextPointer = 0x10000;
constexpr int TextChars = 256;
// The shell's record of an icon begins with its owner window.
constexpr size_t IconRecordBytes = 32;

HWND mainToolbar()
{
    HWND tray = FindWindowW(VY_W("Shell_TrayWnd"), nullptr);
    HWND notify = tray ? FindWindowExW(tray, nullptr, VY_W("TrayNotifyWnd"), nullptr) : nullptr;
    if (!notify)
        return nullptr;
    HWND pager = FindWindowExW(notify, nullptr, VY_W("SysPager"), nullptr);
    return FindWindowExW(pager ? pager : notify, nullptr, VY_W("ToolbarWindow32"), nullptr);
}

HWND overflowToolbar()
{
    HWND overflow = FindWindowW(VY_W("NotifyIconOverflowWindow"), nullptr);
    return overflow ? FindWindowExW(overflow, nullptr, VY_W("ToolbarWindow32"), nullptr) : nullptr;
}

bool readButton(RemoteToolbar &toolbar, TBBUTTON &button)
{
    return toolbar.readBuffer(&button, sizeof button);
}

// True when the icon's record names an owner window that no longer exists.
bool ownerIsGone(RemoteToolbar &toolbar, uintptr_t record)
{
    BYTE bytes[IconRecordBytes] = {};
    if (!toolbar.read(record, bytes, sizeof bytes))
        return false;
    HWND owner = nullptr;
    std::memcpy(&owner, bytes, sizeof owner);
    return owner && !IsWindow(owner);
}

QString buttonText(RemoteToolbar &toolbar)
{
    TBBUTTON button{};
    if (!readButton(toolbar, button) || button.iString < FirstTextPointer)
        return QString();
    char16_t text[TextChars] = {};
    if (!toolbar.read(uintptr_t(button.iString), text, sizeof text))
        return QString();
    text[TextChars - 1] = 0;
    return QString::fromUtf16(text);
}

bool isDeadButtonOf(RemoteToolbar &toolbar, int index, const QString &tooltip)
{
    TBBUTTON button{};
    toolbar.sendWithBuffer(TB_GETBUTTON, uintptr_t(index));
    if (!readButton(toolbar, button) || !button.dwData || !ownerIsGone(toolbar, button.dwData))
        return false;
    return buttonText(toolbar) == tooltip;
}

// Moves the pointer over the button's centre, as the shell needs to notice its owner is gone; false
// when the button's rectangle could not be read.
bool passPointerOver(RemoteToolbar &toolbar, int index)
{
    toolbar.sendWithBuffer(TB_GETITEMRECT, uintptr_t(index));
    RECT r{};
    if (!toolbar.readBuffer(&r, sizeof r))
        return false;
    const int x = (r.left + r.right) / 2;
    const int y = (r.top + r.bottom) / 2;
    const LPARAM point = LPARAM((uint32_t(uint16_t(y)) << 16) | uint16_t(x));
    toolbar.send(WM_MOUSEMOVE, 0, point);
    return true;
}

// Sweeps one toolbar; how many buttons it was asked to drop.
int sweepToolbar(HWND window, const QString &tooltip)
{
    RemoteToolbar toolbar(window);
    if (!toolbar.isOpen()) {
        logTrace("tray") << "cannot read the notification area toolbar";
        return 0;
    }
    const QList<int> dead = findDeadTrayButtons(toolbar, tooltip);
    int swept = 0;
    // From the highest index down: a dropped button shifts only those after it.
    for (auto it = dead.crbegin(); it != dead.crend(); ++it)
        swept += passPointerOver(toolbar, *it) ? 1 : 0;
    return swept;
}

} // namespace

QList<int> findDeadTrayButtons(RemoteToolbar &toolbar, const QString &tooltip)
{
    QList<int> dead;
    const int count = int(toolbar.send(TB_BUTTONCOUNT, 0, 0));
    for (int i = 0; i < count; ++i)
        if (isDeadButtonOf(toolbar, i, tooltip))
            dead.append(i);
    return dead;
}

int sweepDeadTrayIcons(const QString &tooltip)
{
    int found = 0;
    int swept = 0;
    for (HWND toolbar : {mainToolbar(), overflowToolbar()}) {
        if (!toolbar)
            continue;
        ++found;
        swept += sweepToolbar(toolbar, tooltip);
    }
    if (swept > 0)
        logInfo("tray") << "the shell was still showing " << swept
                        << " of our icons for processes that are gone; asked it to drop them";
    else if (found == 0)
        logTrace("tray") << "no classic notification toolbar to read; an icon left behind by a crash stays until "
                            "the pointer passes over it";
    return swept;
}
