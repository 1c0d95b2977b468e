#include "tray/ui/NativeHelper.h"

#include "tray/base/TrayLog.h"
#include "tray/ui/DeadIconSweep.h"
#include "tray/ui/PopupPlacement.h"
#include "tray/ui/Skin.h"
#include "tray/ui/TaskbarTheme.h"
#include "tray/ui/TrayIconPicture.h"
#include "tray/ui/TrayPopup.h"
#include "tray/ui/WindowFrame.h"

#include "winapi.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>

#include <cmath>

namespace {

struct IconShell {
    QSystemTrayIcon *icon = nullptr;
    QPointer<QObject> tray;
    bool suppressed = false;
    int state = -1;
    bool attention = false;
    int lastDarkness = -1;
    // Not owned: a destroyed window counts as not registered.
    QPointer<QWindow> setupWindow;
    QPointer<QWindow> guideWindow;
};

IconShell &shell()
{
    static IconShell one;
    return one;
}

struct Picture {
    const char *name;
    bool tinted;
};

// Attention and unknown states draw the attention picture in its own colours; the others follow the
// taskbar's ink.
Picture pictureFor(int state, bool attention)
{
    if (attention)
        return {"ic_tray_attn", false};
    if (state == NativeHelper::Stopped || state == NativeHelper::Starting)
        return {"ic_tray_stop", true};
    if (state == NativeHelper::WaitingPermission || state == NativeHelper::Running)
        return {"ic_tray", true};
    return {"ic_tray_attn", false};
}

void redrawIcon()
{
    IconShell &s = shell();
    if (!s.icon)
        return;
    const Picture picture = pictureFor(s.state, s.attention);
    const bool dark = taskbarIsDark();
    if (int(dark) != s.lastDarkness) {
        s.lastDarkness = int(dark);
        logInfo("tray") << "taskbar is " << (dark ? "dark" : "light") << ", drawing the icon "
                        << (dark ? "white" : "black");
    }
    logTrace("tray") << "icon=" << picture.name << (picture.tinted ? " tinted" : " as drawn");
    s.icon->setIcon(renderTrayIcon(QString::fromLatin1(picture.name), picture.tinted, dark));
}

void onIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    IconShell &s = shell();
    if (reason != QSystemTrayIcon::Context && reason != QSystemTrayIcon::Trigger)
        return;
    if (s.suppressed)
        return;
    if (s.tray)
        QMetaObject::invokeMethod(s.tray.data(), "noteUserInteraction", Qt::QueuedConnection);
    NativeHelper::popup().toggle(TrayPopup::IconClick);
}

void onPopupOpenChanged(bool open)
{
    IconShell &s = shell();
    if (s.tray)
        QMetaObject::invokeMethod(s.tray.data(), "setMenuShow", Qt::QueuedConnection, Q_ARG(bool, open));
}

// Against the right side of the screen's work area, as tall as it.
void dockSetup(QWindow *window, QScreen *screen)
{
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = availableRect(screen);
    if (window->height() != area.height())
        window->resize(window->width(), area.height());
    window->setPosition(area.x() + area.width() - window->width(), area.y());
}

QScreen *screenUnderCursor()
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

namespace NativeHelper {

void createIcon(QObject *tray)
{
    IconShell &s = shell();
    if (s.icon)
        return;
    s.tray = tray;
    s.suppressed = false;
    s.icon = new QSystemTrayIcon(renderTrayIcon(QStringLiteral("ic_tray"), true, taskbarIsDark()));
    s.icon->setToolTip(IconTooltip);
    // Icons a crashed copy left behind would otherwise sit beside the new one until the pointer passes.
    sweepDeadTrayIcons(IconTooltip);
    watchTaskbarTheme(s.icon, [] { redrawIcon(); });
    QPointer<QSystemTrayIcon> icon = s.icon;
    popup().setIconGeometry([icon] { return icon ? icon->geometry() : QRect(); });
    QObject::connect(&popup(), &TrayPopup::openChanged, s.icon, [](bool open) { onPopupOpenChanged(open); });
    QObject::connect(s.icon, &QSystemTrayIcon::activated, s.icon,
                     [](QSystemTrayIcon::ActivationReason reason) { onIconActivated(reason); });
    s.icon->setVisible(true);
}

void removeIcon()
{
    IconShell &s = shell();
    if (!s.icon)
        return;
    s.icon->hide();
    s.icon->deleteLater();
    s.icon = nullptr;
    s.tray = nullptr;
    s.suppressed = true;
}

void showIcon()
{
    IconShell &s = shell();
    s.suppressed = false;
    if (s.icon)
        s.icon->setVisible(true);
}

void suppressMenu()
{
    shell().suppressed = true;
}

void setIconState(int state, bool attention)
{
    shell().state = state;
    shell().attention = attention;
    redrawIcon();
}

TrayPopup &popup()
{
    static TrayPopup *one = new TrayPopup; // kept until exit: the icon's callbacks may still reach it
    return *one;
}

void openMenu()
{
    if (!shell().suppressed)
        popup().open(TrayPopup::SecondInstance);
}

void hideMenu()
{
    popup().close(TrayPopup::OtherWindow);
}

void showMenu(QWindow *window)
{
    popup().attach(window);
    popup().open(TrayPopup::AppRequest);
}

void sizeMenu(int width, int height)
{
    popup().resize(width, height);
}

QWindow *menuWindow()
{
    return popup().window();
}

bool menuVisible()
{
    QWindow *window = popup().window();
    return window && window->isVisible();
}

QRect menuScreenRect()
{
    return QRect();
}

void activateFocusableWindow()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && !window->flags().testFlag(Qt::WindowDoesNotAcceptFocus)) {
            window->requestActivate();
            return;
        }
    }
}

void showAdv(QWindow *window)
{
    if (!window)
        return;
    popup().close(TrayPopup::OtherWindow);
    window->show();
    window->raise();
    window->requestActivate();
}

void centerAdv(QWindow *window)
{
    QScreen *screen = screenUnderCursor();
    if (!window || !screen)
        return;
    const QRect area = availableRect(screen);
    window->setPosition(area.x() + (area.width() - window->width()) / 2,
                        area.y() + (area.height() - window->height()) / 2);
}

void hideAdv(QWindow *window)
{
    if (window)
        window->hide();
}

void dragWindow(QObject *object)
{
    if (auto *window = qobject_cast<QWindow *>(object))
        window->startSystemMove();
}

void styleMenu(QWindow *window)
{
    if (!window)
        return;
    popup().attach(window);
    applyFrame(window, int(FrameKind::flyout));
    if (Skin *skin = Skin::popupSkin())
        skin->attachWindow(window);
}

// Before build 10240 a dialog keeps the system's titled frame on white; later ones draw their own
// on a transparent surface that the compositor's frame and material show through.
void styleAdv(QWindow *window)
{
    if (!window)
        return;
    const bool titled = systemFrameUnavailable();
    if (titled)
        window->setFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::MSWindowsFixedSizeDialogHint
                         | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    else
        window->setFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    if (auto *quick = qobject_cast<QQuickWindow *>(window))
        quick->setColor(titled ? QColor(Qt::white) : QColor(Qt::transparent));
    applyFrame(window, int(FrameKind::window));
    if (Skin *skin = Skin::rootSkin())
        skin->attachWindow(window);
}

void styleDebug(QWindow *window)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (window && screen)
        window->setPosition(availableRect(screen).topLeft());
}

void styleSetup(QWindow *window)
{
    if (!window)
        return;
    shell().setupWindow = window;
    dockSetup(window, QGuiApplication::primaryScreen());
}

void reshowSetup()
{
    QWindow *window = shell().setupWindow;
    if (!window)
        return;
    dockSetup(window, QGuiApplication::screenAt(QCursor::pos()));
    window->show();
    window->raise();
}

void styleGuide(QWindow *window)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!window || !screen)
        return;
    shell().guideWindow = window;
    window->setGeometry(availableRect(screen));
}

void hideGuide()
{
    shell().guideWindow = nullptr;
}

int getIconX()
{
    const IconShell &s = shell();
    if (!s.icon || !s.guideWindow)
        return -1;
    const QRect icon = s.icon->geometry();
    if (icon.isEmpty())
        return -1;
    return icon.center().x() - s.guideWindow->x();
}

QString describeWidths(QWindow *window)
{
    if (!window || !window->handle())
        return QString();
    const HWND hwnd = reinterpret_cast<HWND>(window->winId());
    RECT outer{}, client{};
    if (!GetWindowRect(hwnd, &outer) || !GetClientRect(hwnd, &client))
        return QString();
    const int outerWidth = outer.right - outer.left;
    const int clientWidth = client.right - client.left;
    const int scene = int(std::lround(window->width() * window->devicePixelRatio()));
    return QStringLiteral("outer %1, client %2, scene %3, short by %4")
        .arg(outerWidth)
        .arg(clientWidth)
        .arg(scene)
        .arg(clientWidth - scene);
}

} // namespace NativeHelper
