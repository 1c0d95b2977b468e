#include "tray/ui/FrameHook.h"

#include "winapi.h"

#include <QByteArray>

bool FrameHook::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result)
{
    if (eventType != "windows_generic_MSG" || !message)
        return false;
    const MSG *msg = static_cast<const MSG *>(message);
    const auto frame = reinterpret_cast<uintptr_t>(GetPropW(msg->hwnd, VY_W("VymoraFrame")));
    if (frame == 0)
        return false;
    // With the full system frame the client area is the whole window; the thin border of value 2 is
    // the system's to size.
    if (msg->message == WM_NCCALCSIZE && frame == 1) {
        *result = 0;
        return true;
    }
    if (msg->message == WM_NCHITTEST) {
        *result = HTCLIENT;
        return true;
    }
    return false;
}
