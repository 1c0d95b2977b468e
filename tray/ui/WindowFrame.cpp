#include "tray/ui/WindowFrame.h"

#include "common/windows/WindowsBuild.h"
#include "tray/base/TrayLog.h"
#include "tray/ui/FrameHook.h"
#include "tray/ui/Keeper.h"

#include "winapi.h"

#include <QCoreApplication>
#include <QHash>
#include <QWindow>

namespace {

constexpr uint32_t firstFramedBuild = 10240;
constexpr uint32_t firstRoundedBuild = 22000;
const WCHAR frameProperty[] = VY_W("VymoraFrame");
// Measure the frame again, and nothing else: no move, size, reorder or activation.
constexpr UINT frameChanged =
    SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED | SWP_NOOWNERZORDER;

QHash<QWindow *, int> &registry()
{
    static QHash<QWindow *, int> windows;
    return windows;
}

HWND handleOf(QWindow *window)
{
    return reinterpret_cast<HWND>(window->winId());
}

const char *kindName(int kind)
{
    return kind == int(FrameKind::flyout) ? "flyout" : "window";
}

// The hook and the keeper live as long as the process: framed windows may come and go.
Keeper &keeper()
{
    // The application does not own its native event filters: the hook is held here, not lost.
    static FrameHook *hook = new FrameHook;
    static Keeper *instance = [] {
        QCoreApplication::instance()->installNativeEventFilter(hook);
        return new Keeper;
    }();
    return *instance;
}

void enrol(QWindow *window, int kind)
{
    if (!registry().contains(window)) {
        window->installEventFilter(&keeper());
        QObject::connect(window, &QObject::destroyed, [window] { registry().remove(window); });
    }
    registry().insert(window, kind);
}

uintptr_t frameMark(HWND hwnd)
{
    return reinterpret_cast<uintptr_t>(GetPropW(hwnd, frameProperty));
}

void setAttribute(HWND hwnd, DWORD attribute, DWORD value)
{
    DwmSetWindowAttribute(hwnd, attribute, &value, sizeof value);
}

void setFrameMark(HWND hwnd, uintptr_t mark, LONG_PTR style)
{
    SetPropW(hwnd, frameProperty, reinterpret_cast<HANDLE>(mark));
    SetWindowLongPtrW(hwnd, GWL_STYLE, style);
}

// The full system frame, all of it client area: the compositor draws the shadow and the corner.
void frameModern(HWND hwnd, int kind)
{
    const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    const LONG_PTR framed = (style & ~LONG_PTR(WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) | LONG_PTR(WS_CAPTION | WS_THICKFRAME);
    if (style == framed && frameMark(hwnd) != 0)
        return;
    setFrameMark(hwnd, 1, framed);
    const MARGINS shadow{1, 1, 1, 1};
    DwmExtendFrameIntoClientArea(hwnd, &shadow);
    const bool isFlyout = kind == int(FrameKind::flyout);
    const DWORD corner = isFlyout ? DWMWCP_ROUNDSMALL : DWMWCP_ROUND;
    setAttribute(hwnd, DWMWA_WINDOW_CORNER_PREFERENCE, corner);
    // The popup appears and vanishes at once, without the compositor's animation.
    if (isFlyout)
        setAttribute(hwnd, DWMWA_TRANSITIONS_FORCEDISABLED, TRUE);
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, frameChanged);
    LogLine line = logTrace("frame");
    line << "framed " << kindName(kind) << " hwnd=" << qint64(reinterpret_cast<uintptr_t>(hwnd))
         << " corner=" << int(corner);
}

// Before the system frame could be made invisible, a window keeps its titled frame and the popup
// gets the system's thin border.
void frameOld(HWND hwnd, int kind)
{
    if (kind != int(FrameKind::flyout)) {
        RemovePropW(hwnd, frameProperty);
        return;
    }
    const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    const LONG_PTR cleared = LONG_PTR(WS_DLGFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
    const LONG_PTR bordered = (style & ~cleared) | LONG_PTR(WS_BORDER | WS_THICKFRAME);
    if (style == bordered && frameMark(hwnd) != 0)
        return;
    setFrameMark(hwnd, 2, bordered);
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, frameChanged);
    LogLine line = logTrace("frame");
    line << "framed flyout with the system's border hwnd=" << qint64(reinterpret_cast<uintptr_t>(hwnd));
}

} // namespace

void applyFrame(QWindow *window, int kind)
{
    if (!window)
        return;
    const HWND hwnd = handleOf(window);
    if (!hwnd)
        return;
    enrol(window, kind);
    if (systemFrameUnavailable())
        frameOld(hwnd, kind);
    else
        frameModern(hwnd, kind);
}

void extendFrameIntoClient(QWindow *window, int mode)
{
    if (!window || systemFrameUnavailable())
        return;
    const HWND hwnd = handleOf(window);
    if (!hwnd)
        return;
    const int edge = mode == 1 ? -1 : 1;
    const MARGINS margins{edge, edge, edge, edge};
    DwmExtendFrameIntoClientArea(hwnd, &margins);
}

bool systemFrameUnavailable()
{
    return Vymora::windowsBuildNumber() < firstFramedBuild;
}

void reportWindowFrame()
{
    TrayLog::section("frame");
    BOOL shadows = FALSE;
    const bool shadowsOn = SystemParametersInfoW(SPI_GETDROPSHADOW, 0, &shadows, 0) && shadows;
    const uint32_t build = Vymora::windowsBuildNumber();
    logInfo("frame") << "system frame on a frameless window: shadows=" << (shadowsOn ? "1" : "0")
                     << " corners=" << (build < firstRoundedBuild ? "square" : "rounded") << " build=" << qint64(build);
    logInfo("frame") << "the compositor draws the shadow and the corner, and follows Performance Options > show "
                        "shadows under windows while the window is open";
}

bool registeredFrameKind(QWindow *window, int &kind)
{
    const auto found = registry().constFind(window);
    if (found == registry().constEnd())
        return false;
    kind = *found;
    return true;
}
