// The Tray's windows as the QML asks for them: the popup, the Advanced and debug windows, their roles
// and placement, toasts and the performance-log export.
#include "tray/app/Tray.h"

#include "tray/base/TrayLog.h"
#include "tray/diagnostics/UiTrace.h"
#include "tray/ui/NativeHelper.h"
#include "tray/ui/PopupPlacement.h"
#include "tray/ui/TextSaveOffer.h"

#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QMargins>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <QtGlobal>

#include <limits>

namespace {

constexpr int toastWidth = 340;
constexpr int toastHeight = 72;
constexpr int toastInset = 16;
// A window that keeps asking for a geometry the system will not grant stops after this many tries.
constexpr int placeTries = 2;

QWindow *asWindow(QObject *object)
{
    return qobject_cast<QWindow *>(object);
}

QScreen *screenForRoom(QWindow *window)
{
    if (QScreen *screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    if (window && window->screen())
        return window->screen();
    return QGuiApplication::primaryScreen();
}

// A window's frame is known only once it has a native window.
QMargins frameOf(QWindow *window)
{
    if (!window)
        return QMargins();
    if (!window->handle())
        window->create();
    return window->frameMargins();
}

bool fitsInt(qint64 value)
{
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

// The area less the margins and edge on every side, in wide arithmetic as the QML may pass any edge;
// null when nothing of at least one pixel is left.
QRect shrunk(const QRect &area, const QMargins &margins, int edge)
{
    const qint64 left = qint64(area.left()) + margins.left() + edge;
    const qint64 top = qint64(area.top()) + margins.top() + edge;
    const qint64 right = qint64(area.right()) - margins.right() - edge;
    const qint64 bottom = qint64(area.bottom()) - margins.bottom() - edge;
    if (right < left || bottom < top)
        return QRect();
    if (!fitsInt(left) || !fitsInt(top) || !fitsInt(right) || !fitsInt(bottom))
        return QRect();
    return QRect(QPoint(int(left), int(top)), QPoint(int(right), int(bottom)));
}

QWidget *makeToast(const QString &text)
{
    auto *toast = new QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    toast->setAttribute(Qt::WA_DeleteOnClose);
    toast->setAttribute(Qt::WA_ShowWithoutActivating);
    toast->setFixedSize(toastWidth, toastHeight);
    QPalette palette = toast->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::black));
    toast->setPalette(palette);
    toast->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(toast);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(text, toast);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("QLabel{  color:#ffffff;  font-size:19px;}"));
    layout->addWidget(label);
    return toast;
}

} // namespace

void Tray::setEngine(QQmlEngine *engine)
{
    if (engine == m_qmlEngine)
        return;
    delete m_advancedWindow;
    delete m_advancedComponent;
    m_advancedWindow = nullptr;
    m_advancedComponent = nullptr;
    m_qmlEngine = engine;
}

// Built in the engine's root context, so the window's skin follows the application's.
void Tray::loadAdv()
{
    if (m_advancedWindow || !m_qmlEngine)
        return;
    m_advancedComponent = new QQmlComponent(m_qmlEngine, QUrl(QStringLiteral("qrc:/qml/Advanced.qml")), this);
    QObject *object =
        m_advancedComponent->isReady() ? m_advancedComponent->create(m_qmlEngine->rootContext()) : nullptr;
    if (!object) {
        logError("tray") << "could not build the Advanced window: " << m_advancedComponent->errorString().trimmed();
        m_advancedComponent->deleteLater();
        m_advancedComponent = nullptr;
        return;
    }
    m_advancedWindow = object;
    QWindow *window = asWindow(object);
    if (!window)
        return;
    window->setObjectName(QStringLiteral("advanced"));
    watchWindow(window, QStringLiteral("advanced"));
}

// Later: the call usually comes from the window's own QML, which is still running.
void Tray::dropAdvancedLater()
{
    if (m_advancedWindow)
        m_advancedWindow->deleteLater();
    if (m_advancedComponent)
        m_advancedComponent->deleteLater();
    m_advancedWindow = nullptr;
    m_advancedComponent = nullptr;
}

// The window lives only while shown, so each showing starts from the settings as they are.
void Tray::setAdvShow(bool v)
{
    m_advShow = v;
    if (!v) {
        emit advShowChanged();
        dropAdvancedLater();
        return;
    }
    loadAdv();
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

// Toasts do not replace each other: each lives for its own time and deletes itself when closed.
void Tray::showToast(QString tx, int ms)
{
    QWidget *toast = makeToast(tx);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = availableRect(screen);
        toast->move(area.right() - toastInset - toast->width(), area.top() + toastInset);
    }
    toast->winId();
    toast->show();
    QTimer::singleShot(ms, toast, &QWidget::close);
}

TextSaveOffer *Tray::clientDebugOffer()
{
    if (!m_clientDebugOffer)
        m_clientDebugOffer = new TextSaveOffer(QStringLiteral("Share Performance Logs"), this);
    return m_clientDebugOffer;
}

void Tray::saveClientDebug(QString content)
{
    const QString name = QStringLiteral("HalvorneView_%1.txt")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    clientDebugOffer()->offer(content, name);
}

// The reports sent before the dropped one may not have come yet: the window they open says so too.
void Tray::noteClientDebugDropped()
{
    clientDebugOffer()->noteDropped();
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

// NativeHelper ignores an object that is no window itself.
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

QRect Tray::roomFor(QObject *window, int edge)
{
    QWindow *target = asWindow(window);
    QScreen *screen = screenForRoom(target);
    if (!screen)
        return QRect();
    const QRect area = availableRect(screen);
    const QMargins margins = frameOf(target);
    const QRect room = shrunk(area, margins, edge);
    if (!room.isNull())
        return room;
    return area.marginsRemoved(margins);
}

void Tray::placeWindow(QObject *window, int x, int y, int w, int h)
{
    QWindow *target = asWindow(window);
    if (!target || w < 1 || h < 1)
        return;
    const QRect rect(x, y, w, h);
    const double scale = target->devicePixelRatio();
    int tries = 0;
    if (target->property("vyPutRect").toRect() == rect
        && qFuzzyCompare(target->property("vyPutScale").toDouble(), scale))
        tries = target->property("vyPutTries").toInt();
    if (tries >= placeTries)
        return;
    target->setProperty("vyPutRect", rect);
    target->setProperty("vyPutScale", scale);
    target->setProperty("vyPutTries", tries + 1);
    target->setGeometry(rect);
}
