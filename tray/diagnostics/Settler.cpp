#include "tray/diagnostics/Settler.h"

#include "tray/base/TrayLog.h"
#include "tray/diagnostics/UiProbe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QQuickItem>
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

// Qt Quick's animations, Behaviors' included, and its transitions all say whether they run. An endless
// one would hold a picture for ever and draws no end state to wait for.
bool moves(const QObject *object)
{
    // An item may say that it is still fitting its window to what it shows (a notice asking for the
    // size of its new message).
    if (object->property("settling").toBool())
        return true;
    const bool animation = object->inherits("QQuickAbstractAnimation");
    if (!animation && !object->inherits("QQuickTransition"))
        return false;
    return object->property("running").toBool() && !(animation && object->property("loops").toInt() < 0);
}

// What a window's QML made hangs below the window as objects, and its items below the content item;
// a Loader's or Repeater's item may hang in the item tree alone. Each is looked at once.
bool anyMoves(const QObject *object, QSet<const QObject *> &seen)
{
    if (!object || seen.contains(object))
        return false;
    seen.insert(object);
    if (moves(object))
        return true;
    for (const QObject *child : object->children()) {
        if (anyMoves(child, seen))
            return true;
    }
    const auto *item = qobject_cast<const QQuickItem *>(object);
    if (!item)
        return false;
    for (const QQuickItem *child : item->childItems()) {
        if (anyMoves(child, seen))
            return true;
    }
    return false;
}

// A window asked for a new size takes it when the window system answers; until then its content is
// still laid out for the old one, and a frame of it leaves the new part stale.
bool resizing(QQuickWindow *window)
{
    const QQuickItem *content = window->contentItem();
    return content && (content->width() != window->width() || content->height() != window->height());
}

bool moving(QQuickWindow *window)
{
    QSet<const QObject *> seen;
    return resizing(window) || anyMoves(window, seen) || anyMoves(window->contentItem(), seen);
}

} // namespace

Settler::Settler(ReadyTest ready, WindowSource window, bool byGeometry, int limitMs, SettleOutcome then)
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
    auto *quick = qobject_cast<QQuickWindow *>(window);
    const bool still = !quick || !moving(quick);
    if (!still)
        m_restFrame = -1;
    logStatus(ready, window, !still);
    if (!ready)
        return;
    if (!window) {
        finish(true);
        return;
    }
    if (!window->isVisible() || !window->isExposed())
        return;
    if (!quick) {
        finish(true);
        return;
    }
    if (!still)
        return;
    if (m_byGeometry) {
        if (quick->isSceneGraphInitialized() && screenRectOf(window).height() >= window->height())
            finish(true);
        return;
    }
    if (frameSinceRest(quick))
        finish(true);
}

// True once the screen shows a frame made after the window came to rest; until then asks for a frame
// on every check, so that a window with nothing to redraw still swaps one.
bool Settler::frameSinceRest(QQuickWindow *window)
{
    hook(window);
    // A frame handed to the scene graph before the rest may still be on its way, and the swaps may
    // count one handed over before the window was hooked: the second frame handed over from now on
    // is surely one made at rest.
    if (m_restFrame < 0)
        m_restFrame = m_frames->synced + 2;
    if (m_frames->swapped >= m_restFrame)
        return true;
    window->update();
    return false;
}

// Connects the window's frames once. The scene graph takes a frame and swaps it on the render thread
// where there is one, while this thread waits for the taking: the counts are bumped right there, and a
// swap then asks for a check here.
void Settler::hook(QQuickWindow *window)
{
    if (m_hooked.contains(window))
        return;
    m_hooked.append(window);
    const std::shared_ptr<FrameCounts> frames = m_frames;
    connect(window, &QQuickWindow::beforeSynchronizing, this, [frames] { ++frames->synced; }, Qt::DirectConnection);
    connect(window, &QQuickWindow::frameSwapped, this, [this, frames] {
        ++frames->swapped;
        check();
    });
}

void Settler::logStatus(bool ready, QWindow *window, bool moving)
{
    const bool shown = m_restFrame >= 0 && m_frames->swapped >= m_restFrame;
    QString line = QStringLiteral("ready=%1 window=%2 visible=%3 exposed=%4 shown=%5")
                       .arg(flag(ready), flag(window != nullptr), flag(window && window->isVisible()),
                            flag(window && window->isExposed()), flag(shown));
    if (moving)
        line += QStringLiteral(" moving=1");
    if (line == m_lastLine)
        return;
    m_lastLine = line;
    logInfo("probe") << "waiting " << line;
}

void Settler::giveUp()
{
    logWarning("probe") << "gave up waiting after " << m_timeout.interval() << "ms";
    finish(false);
}

void Settler::finish(bool met)
{
    if (m_done)
        return;
    m_done = true;
    m_timeout.stop();
    m_poll.stop();
    registry().remove(this);
    QCoreApplication::instance()->removeEventFilter(this);
    const SettleOutcome then = m_then;
    deleteLater();
    if (then)
        then(met);
}

void settle(ReadyTest ready, WindowSource window, bool byGeometry, int limitMs, std::function<void()> then)
{
    SettleOutcome outcome;
    if (then)
        outcome = [then = std::move(then)](bool) { then(); };
    settleOrGiveUp(std::move(ready), std::move(window), byGeometry, limitMs, std::move(outcome));
}

void settleOrGiveUp(ReadyTest ready, WindowSource window, bool byGeometry, int limitMs, SettleOutcome then)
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
