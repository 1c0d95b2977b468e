#include "tray/ui/TrayPopup.h"

#include "tray/base/ActionTrace.h"
#include "tray/base/TrayLog.h"
#include "tray/ui/PopupPlacement.h"
#include "tray/ui/WindowFrame.h"

#include "winapi.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

namespace {

QString sizeAt(const QRect &r)
{
    return QStringLiteral("%1x%2 at %3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

// A Qt Quick window sizes its scene when the platform reports a resize, which the platform need not
// do for a hidden window: the scene of a popup resized while closed kept an old size, or none, wrapped
// its text at that width and was drawn at that height. It is given the window's size at once instead.
void fitScene(QWindow *window)
{
    auto *quick = qobject_cast<QQuickWindow *>(window);
    if (quick && quick->contentItem()->size() != QSizeF(window->size()))
        quick->contentItem()->setSize(window->size());
}

// A hidden window lays nothing out: its layouts wait for a frame to measure themselves. Content changed
// while the popup was closed would ask for its new height only once on screen, and the first frame would
// show the old one. Laying the items out here, deepest first, makes the content ask before the window
// is placed.
void layOut(QQuickItem *item)
{
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        layOut(child);
    item->ensurePolished();
}

qint64 steadyMilliseconds()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

} // namespace

const char *popupReasonName(TrayPopup::Reason reason)
{
    switch (reason) {
    case TrayPopup::IconClick:
        return "icon-click";
    case TrayPopup::SecondInstance:
        return "second-instance";
    case TrayPopup::AppRequest:
        return "app-request";
    case TrayPopup::LostForeground:
        return "lost-foreground";
    case TrayPopup::OtherWindow:
        return "other-window";
    default:
        return "shutdown";
    }
}

namespace {

// A click on the icon is the user's word; every other reason is the tray's own.
void traceOpenClose(TrayPopup::Reason reason, const QString &what, const char *name)
{
    if (reason == TrayPopup::IconClick)
        traceUserAction(QStringLiteral("popup"), what, QString::fromLatin1(name));
    else
        traceAction(QStringLiteral("popup"), what, QString::fromLatin1(name));
}

} // namespace

TrayPopup::TrayPopup(QObject *parent) : QObject(parent)
{
    m_pollTimer.setInterval(ForegroundPollMs);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] { pollForeground(); });
    m_replaceTimer.setSingleShot(true);
    m_replaceTimer.setInterval(32);
    connect(&m_replaceTimer, &QTimer::timeout, this, [this] { applyRequestedSize(); });
}

TrayPopup::~TrayPopup()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_screenConnections))
        disconnect(connection);
}

void TrayPopup::setIconGeometry(std::function<QRect()> iconGeometry)
{
    m_iconGeometry = std::move(iconGeometry);
}

void TrayPopup::setClock(std::function<qint64()> clock)
{
    m_clock = std::move(clock);
}

qint64 TrayPopup::now() const
{
    return m_clock ? m_clock() : steadyMilliseconds();
}

void TrayPopup::attach(QWindow *window)
{
    if (!window || window == m_window)
        return;
    m_window = window;
    Qt::WindowFlags flags = Qt::Tool | Qt::WindowStaysOnTopHint;
    if (!systemFrameUnavailable())
        flags |= Qt::FramelessWindowHint;
    window->setFlags(flags);
    window->hide();
    window->installEventFilter(this);
    connect(window, &QObject::destroyed, this, [this] {
        m_watchedScreen = nullptr;
        m_screenConnections.clear(); // they went with the window's screen or are harmless now
        m_pollTimer.stop();
    });
    connect(window, &QWindow::screenChanged, this, [this] {
        watchScreen();
        displayChanged("moved to another display");
    });
    watchScreen();
    logInfo("popup") << "attached";
}

void TrayPopup::open(Reason reason)
{
    const char *name = popupReasonName(reason);
    if (!m_window) {
        logWarning("popup") << "open refused (" << name << "): no window yet";
        return;
    }
    if (m_transitioning) {
        logWarning("popup") << "open refused (" << name << "): re-entrant";
        return;
    }
    if (m_window->isVisible()) {
        logTrace("popup") << "open ignored (" << name << "): already open";
        return;
    }
    traceOpenClose(reason, QStringLiteral("open"), name);
    m_transitioning = true;
    m_openedAt = now();
    m_wasForeground = false;
    m_wasExposed = false;
    takeSettledSize();
    place();
    logOpen(reason);
    logUnusedIcon();
    logRebuiltWorkArea();
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
    m_pollTimer.start();
    m_transitioning = false;
    emit openChanged(true);
}

void TrayPopup::close(Reason reason)
{
    const char *name = popupReasonName(reason);
    m_pollTimer.stop();
    if (!m_window || !m_window->isVisible()) {
        logTrace("popup") << "close ignored (" << name << "): not open";
        return;
    }
    traceOpenClose(reason, QStringLiteral("close"), name);
    m_transitioning = true;
    m_closedAt = now();
    m_window->hide();
    m_transitioning = false;
    emit openChanged(false);
}

void TrayPopup::toggle(Reason reason)
{
    if (m_window && m_window->isVisible()) {
        close(reason);
        return;
    }
    const qint64 sinceClose = m_closedAt ? now() - *m_closedAt : ReopenGuardMs;
    if (sinceClose < ReopenGuardMs) {
        logInfo("popup") << "toggle refused (" << popupReasonName(reason) << "): closed " << sinceClose
                         << "ms ago, inside the " << ReopenGuardMs << "ms reopen guard";
        return;
    }
    open(reason);
}

void TrayPopup::pollForeground()
{
    if (!m_window || !m_window->isVisible()) {
        m_pollTimer.stop();
        return;
    }
    const HWND front = GetForegroundWindow();
    if (front && front == reinterpret_cast<HWND>(m_window->winId())) {
        m_wasForeground = true;
        return;
    }
    DWORD owner = 0;
    if (front && GetWindowThreadProcessId(front, &owner) && owner == GetCurrentProcessId())
        return; // another window of the tray took over
    if (m_wasForeground && m_wasExposed && now() - m_openedAt >= MinimumOpenMs)
        close(LostForeground);
}

bool TrayPopup::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Expose && m_window && watched == m_window && m_window->isExposed())
        m_wasExposed = true;
    return QObject::eventFilter(watched, event);
}

void TrayPopup::resize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    m_requestedSize = QSize(width, height);
    const bool shown = m_window && m_window->isVisible();
    if (!shown && m_contentSize == QSize(0, 0)) {
        m_contentSize = m_requestedSize;
        if (m_window)
            m_window->resize(m_contentSize);
        return;
    }
    if (m_window && !m_replacePending && m_requestedSize == m_contentSize && m_window->size() == m_requestedSize)
        return;
    startReplacing();
}

// Until the gathered size is taken, the window says it is still fitting itself to its content, so
// that nothing waiting for it to come to rest takes a picture of the old size.
void TrayPopup::startReplacing()
{
    if (m_window)
        m_window->setProperty("settling", true);
    m_replaceTimer.start();
}

void TrayPopup::stopReplacing()
{
    m_replaceTimer.stop();
    if (m_window)
        m_window->setProperty("settling", false);
}

void TrayPopup::applyRequestedSize()
{
    stopReplacing();
    if (!m_window || m_requestedSize.width() <= 0 || m_requestedSize.height() <= 0)
        return;
    m_contentSize = m_requestedSize;
    m_replacePending = false;
    place();
}

void TrayPopup::takeSettledSize()
{
    fitScene(m_window);
    if (auto *quick = qobject_cast<QQuickWindow *>(m_window.data())) {
        // A first pass can re-wrap text at the widths it hands out, so a second one measures that.
        layOut(quick->contentItem());
        layOut(quick->contentItem());
    }
    if (m_requestedSize.width() <= 0 || m_requestedSize.height() <= 0)
        return;
    stopReplacing();
    m_contentSize = m_requestedSize;
    m_replacePending = false;
}

void TrayPopup::watchScreen()
{
    QScreen *screen = m_window ? m_window->screen() : nullptr;
    if (screen == m_watchedScreen)
        return;
    for (const QMetaObject::Connection &connection : std::as_const(m_screenConnections))
        disconnect(connection);
    m_screenConnections.clear();
    m_watchedScreen = screen;
    if (!screen)
        return;
    m_screenConnections = {
        connect(screen, &QScreen::logicalDotsPerInchChanged, this,
                [this] { displayChanged("the display's scaling changed"); }),
        connect(screen, &QScreen::physicalDotsPerInchChanged, this,
                [this] { displayChanged("the display's physical DPI changed"); }),
        connect(screen, &QScreen::geometryChanged, this, [this] { displayChanged("the display's geometry changed"); }),
        connect(screen, &QScreen::availableGeometryChanged, this, [this] { displayChanged("the work area changed"); }),
    };
}

void TrayPopup::displayChanged(const char *why)
{
    if (!m_window)
        return;
    {
        LogLine line = logInfo("popup");
        line << "display changed (" << why << "): dpr ";
        if (QTextStream *out = line.stream())
            *out << m_window->devicePixelRatio();
        line << ", window " << m_window->width() << "x" << m_window->height() << ", content wants "
             << m_contentSize.width() << "x" << m_contentSize.height();
    }
    traceAction(QStringLiteral("popup"), QStringLiteral("display-changed"), QString::fromLatin1(why));
    if (m_requestedSize.width() < 1 || m_requestedSize.height() < 1)
        return;
    m_replacePending = true;
    startReplacing();
}

QRect TrayPopup::workArea() const
{
    if (!m_screen)
        return QRect();
    return workAreaWithin(m_screen->geometry(), m_screen->availableGeometry(), m_edge);
}

QRect TrayPopup::iconRect() const
{
    if (!m_screen || !m_iconGeometry)
        return QRect();
    return iconOnTaskbar(m_iconGeometry(), taskbarRect(m_screen->geometry(), workArea(), m_edge));
}

void TrayPopup::place()
{
    if (!m_window)
        return;
    const bool keepScreen = m_window->isVisible() && m_screen && QGuiApplication::screens().contains(m_screen.data());
    if (!keepScreen) {
        const QRect icon = m_iconGeometry ? m_iconGeometry() : QRect();
        QScreen *screen = icon.isEmpty() ? nullptr : QGuiApplication::screenAt(icon.center());
        if (!screen)
            screen = m_window->screen();
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        m_screen = screen;
        m_edge = taskbarEdge(screen);
    }
    if (!m_screen)
        return;
    const QSize size(m_contentSize.width() > 0 ? m_contentSize.width() : m_window->width(),
                     m_contentSize.height() > 0 ? m_contentSize.height() : m_window->height());
    const QPoint at = popupPosition(workArea(), size, m_edge, popupGap(), iconRect());
    const QRect geometry(at, size);
    if (m_window->geometry() != geometry)
        m_window->setGeometry(geometry);
    fitScene(m_window);
}

void TrayPopup::logOpen(Reason reason)
{
    const QRect icon = iconRect();
    const QRect room = workArea();
    const QRect screenGeometry = m_screen ? m_screen->geometry() : QRect();
    LogLine line = logInfo("popup");
    line << "open (" << popupReasonName(reason) << "): " << taskbarEdgeName(m_edge) << " taskbar, icon "
         << (icon.isEmpty() ? "not on it" : "anchored") << ", at " << m_window->x() << "," << m_window->y() << " "
         << m_window->width() << "x" << m_window->height() << "; screen " << sizeAt(screenGeometry) << ", room "
         << sizeAt(room) << ", dpr ";
    if (QTextStream *out = line.stream())
        *out << m_window->devicePixelRatio();
}

void TrayPopup::logUnusedIcon()
{
    if (!iconRect().isEmpty())
        return;
    const QRect reported = m_iconGeometry ? m_iconGeometry() : QRect();
    const QRect strip = m_screen ? taskbarRect(m_screen->geometry(), workArea(), m_edge) : QRect();
    logInfo("popup") << "  the icon was not used: it reports " << sizeAt(reported) << " and the taskbar is "
                     << sizeAt(strip);
}

void TrayPopup::logRebuiltWorkArea()
{
    if (!m_screen || m_screen->availableGeometry() == workArea())
        return;
    logWarning("popup") << "the work area Qt reported was not on its own screen: "
                        << sizeAt(m_screen->availableGeometry()) << " on a screen of " << m_screen->geometry().width()
                        << "x" << m_screen->geometry().height() << " - using " << sizeAt(workArea()) << " instead";
}
