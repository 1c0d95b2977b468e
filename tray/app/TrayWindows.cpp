// The Tray's windows as the QML asks for them: the popup, the Advanced and debug windows, their
// roles, toasts and the performance-log export. Window building, placement and toasts come with the
// tray's windows; until then the calls reach the shell helpers or only record what was asked.
#include "tray/app/Tray.h"

#include "tray/app/TrayLog.h"
#include "tray/ui/NativeHelper.h"
#include "tray/ui/ShellActions.h"

#include <QDateTime>
#include <QWindow>

namespace {

QWindow *asWindow(QObject *object)
{
    return qobject_cast<QWindow *>(object);
}

} // namespace

void Tray::setEngine(QQmlEngine *engine)
{
    m_qmlEngine = engine;
}

void Tray::setAdvShow(bool v)
{
    m_advShow = v;
    if (v)
        NativeHelper::activateFocusableWindow();
    emit advShowChanged();
}

void Tray::focusAdv()
{
    if (m_advShow)
        NativeHelper::hideMenu();
    setAdvShow(true);
}

void Tray::setDebugShow(bool v)
{
    if (v == m_debugShow)
        return;
    m_debugShow = v;
    if (v)
        NativeHelper::activateFocusableWindow();
    emit debugShowChanged();
}

void Tray::showToast(QString tx, int ms)
{
    logInfo("tray") << "toast " << tx << " (" << ms << " ms)";
}

void Tray::saveClientDebug(QString content)
{
    const QString name = QStringLiteral("HalvorneView_%1.txt")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    saveTextWithDialog(content, name, QStringLiteral("Share Performance Logs"));
}

void Tray::styleMenu(QObject *window)
{
    NativeHelper::styleMenu(asWindow(window));
}

void Tray::styleAdv(QObject *window)
{
    NativeHelper::styleAdv(asWindow(window));
}

void Tray::styleDebug(QObject *window)
{
    NativeHelper::styleDebug(asWindow(window));
}

void Tray::styleSetup(QObject *window)
{
    NativeHelper::styleSetup(asWindow(window));
}

void Tray::styleGuide(QObject *window)
{
    NativeHelper::styleGuide(asWindow(window));
}

void Tray::dragWindow(QObject *window)
{
    NativeHelper::dragWindow(window);
}

void Tray::sizeMenu(int w, int h)
{
    NativeHelper::sizeMenu(w, h);
}

// The driver may have been installed, removed or broken since the popup was last open.
void Tray::showMenu(QObject *window)
{
    refreshDisplaySupport();
    NativeHelper::showMenu(asWindow(window));
}

void Tray::showAdv(QObject *window)
{
    NativeHelper::showAdv(asWindow(window));
}

void Tray::centerAdv(QObject *window)
{
    NativeHelper::centerAdv(asWindow(window));
}

void Tray::hideAdv(QObject *window)
{
    NativeHelper::hideAdv(asWindow(window));
}

QRect Tray::roomFor(QObject *, int)
{
    return QRect();
}

void Tray::placeWindow(QObject *, int, int, int, int) {}
