#include "tray/diagnostics/Settler.h"

#include "tray/app/base/TrayLog.h"
#include "tray/diagnostics/UiProbe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QQuickWindow>
#include <QSet>
#include <QWindow>

namespace {

constexpr int pollMs = 16;

QSet<Settler *> &registry()
{
    static QSet<Settler *> live;
    return live;
}

QChar flag(bool value)
{
    return value ? QLatin1Char('1') : QLatin1Char('0');
}

bool isWindowEvent(QEvent::Type type)
{
    return type == QEvent::Show || type == QEvent::Hide || type == QEvent::Expose || type == QEvent::PlatformSurface;
}

} // namespace

Settler::Settler(ReadyTest ready, WindowSource window, bool byGeometry, int limitMs, std::function<void()> then)
    : m_ready(std::move(ready)), m_window(std::move(window)), m_byGeometry(byGeometry), m_then(std::move(then))
{
    registry().insert(this);
    QCoreApplication::instance()->installEventFilter(this);
    m_timeout.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; a wait must last its whole limit.
    m_timeout.setTimerType(Qt::PreciseTimer);
    connect(&m_timeout, &QTimer::timeout, this, [this] { giveUp(); });
    m_timeout.start(qMax(limitMs, 0));
    m_poll.setInterval(pollMs);
    connect(&m_poll, &QTimer::timeout, this, [this] { check(); });
    m_poll.start();
    check();
}

// A wait cut short (the application going away with it pending) must not stay in the registry or on
// the application's filter list.
Settler::~Settler()
{
    registry().remove(this);
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

// Window events arrive while the window is still changing: the check runs on the next pass instead.
bool Settler::eventFilter(QObject *watched, QEvent *event)
{
    if (watched->isWindowType() && isWindowEvent(event->type()))
        QTimer::singleShot(0, this, [this] { check(); });
    return false;
}

void Settler::check()
{
    if (m_done)
        return;
    const bool ready = m_ready ? m_ready() : true;
    QWindow *window = m_window ? m_window() : nullptr;
    logStatus(ready, window);
    if (!ready)
        return;
    if (!window) {
        finish();
        return;
    }
    if (!window->isVisible() || !window->isExposed())
        return;
    auto *quick = qobject_cast<QQuickWindow *>(window);
    if (!quick) {
        finish();
        return;
    }
    if (m_byGeometry) {
        if (quick->isSceneGraphInitialized() && screenRectOf(window).height() >= window->height())
            finish();
        return;
    }
    if (m_shown) {
        finish();
        return;
    }
    requestFrame(quick);
}

// Connects the window's swapped frames once and asks for a frame on every check, so that a window
// with nothing to redraw still swaps one.
void Settler::requestFrame(QQuickWindow *window)
{
    if (!m_hooked.contains(window)) {
        m_hooked.append(window);
        connect(window, &QQuickWindow::frameSwapped, this, [this] {
            m_shown = true;
            check();
        });
    }
    window->update();
}

void Settler::logStatus(bool ready, QWindow *window)
{
    const QString line = QStringLiteral("ready=%1 window=%2 visible=%3 exposed=%4 shown=%5")
                             .arg(flag(ready), flag(window != nullptr), flag(window && window->isVisible()),
                                  flag(window && window->isExposed()), flag(m_shown));
    if (line == m_lastLine)
        return;
    m_lastLine = line;
    logInfo("probe") << "waiting " << line;
}

void Settler::giveUp()
{
    logWarning("probe") << "gave up waiting after " << m_timeout.interval() << "ms";
    finish();
}

void Settler::finish()
{
    if (m_done)
        return;
    m_done = true;
    m_timeout.stop();
    m_poll.stop();
    registry().remove(this);
    QCoreApplication::instance()->removeEventFilter(this);
    const std::function<void()> then = m_then;
    deleteLater();
    if (then)
        then();
}

void settle(ReadyTest ready, WindowSource window, bool byGeometry, int limitMs, std::function<void()> then)
{
    new Settler(std::move(ready), std::move(window), byGeometry, limitMs, std::move(then));
}

// A check may finish its own Settler or, through its continuation, another: each one's turn comes only
// while it is still registered.
void recheckSettlers()
{
    const QList<Settler *> snapshot = registry().values();
    for (Settler *settler : snapshot) {
        if (registry().contains(settler))
            settler->check();
    }
}

QRect screenRectOf(QWindow *window)
{
    if (!window)
        return QRect();
    const UiProbe::RectSource source = UiProbe::rectSource();
    if (source) {
        const QRect answer = source(window);
        if (!answer.isEmpty())
            return answer;
    }
    return window->geometry();
}
