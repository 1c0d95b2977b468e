#include "tray/diagnostics/Watcher.h"

#include "tray/base/TrayLog.h"
#include "tray/diagnostics/UiTrace.h"
#include "tray/ui/NativeHelper.h"

#include <QEvent>
#include <QQuickWindow>
#include <QScreen>

#include <utility>

namespace {

const char *visibilityName(QWindow::Visibility visibility)
{
    static const char *const names[] = {"hidden", "auto", "windowed", "minimized", "maximized", "fullscreen"};
    const int index = int(visibility);
    return index >= 0 && index < 6 ? names[index] : "?";
}

const char *windowTypeName(int type)
{
    switch (type) {
    case 0x1:
        return "Window";
    case 0x3:
        return "Dialog";
    case 0x9:
        return "Popup";
    case 0xb:
        return "Tool";
    case 0xd:
        return "ToolTip";
    case 0xf:
        return "Splash";
    default:
        return nullptr;
    }
}

} // namespace

QString windowFlagsText(Qt::WindowFlags flags)
{
    static const std::pair<unsigned, const char *> hints[] = {
        {0x800, "Frameless"},    {0x40000, "OnTop"},      {0x4000000, "OnBottom"}, {0x40000000, "NoShadow"},
        {0x200000, "NoFocus"},   {0x80000, "NoInput"},    {0x400, "BypassWM"},     {0x2000000, "Customize"},
        {0x1000, "Title"},       {0x8000000, "Close"},
    };
    const unsigned bits = unsigned(flags.toInt());
    const int type = int(bits & 0xff);
    QStringList parts;
    const char *typeName = windowTypeName(type);
    parts << (typeName ? QString::fromLatin1(typeName) : QStringLiteral("type=0x%1").arg(type, 0, 16));
    for (const auto &[bit, hintName] : hints) {
        if (bits & bit)
            parts << QString::fromLatin1(hintName);
    }
    return parts.join(QLatin1Char('|'));
}

Watcher::Watcher(QWindow *window, const QString &name) : QObject(window), m_window(window), m_name(name)
{
    window->installEventFilter(this);
    connectWindow(window);
    connectQuickWindow(window);
    m_geometryTimer.setSingleShot(true);
    m_geometryTimer.setInterval(GeometrySettleMs);
    connect(&m_geometryTimer, &QTimer::timeout, this, [this] { logGeometry(); });
    if (TrayLog::isVerbose()) {
        m_frameTimer.setInterval(FrameReportMs);
        connect(&m_frameTimer, &QTimer::timeout, this, [this] { logFrameRate(); });
        m_frameTimer.start();
    }
    logInfo("ui") << m_name << " watching, flags=" << windowFlagsText(window->flags())
                  << " visible=" << int(window->isVisible()) << " exposed=" << int(window->isExposed());
}

Watcher::~Watcher() = default;

void Watcher::connectWindow(QWindow *window)
{
    connect(window, &QWindow::visibleChanged, this, [this](bool visible) { onVisibleChanged(visible); });
    connect(window, &QWindow::visibilityChanged, this, [this](QWindow::Visibility visibility) {
        note(QStringLiteral("visibility=%1").arg(QString::fromLatin1(visibilityName(visibility))));
    });
    connect(window, &QWindow::activeChanged, this, [this] {
        note(QStringLiteral("active=%1").arg(int(m_window && m_window->isActive())));
    });
    connect(window, &QWindow::screenChanged, this, [this](QScreen *screen) { noteScreen(screen); });
    connect(window, &QWindow::xChanged, this, [this] { scheduleGeometry(); });
    connect(window, &QWindow::yChanged, this, [this] { scheduleGeometry(); });
    connect(window, &QWindow::widthChanged, this, [this] { scheduleGeometry(); });
    connect(window, &QWindow::heightChanged, this, [this] { scheduleGeometry(); });
}

// The scene graph signals may come from the render thread; with this object as context they are
// queued to the GUI thread, where the counters and the log calls belong.
void Watcher::connectQuickWindow(QWindow *window)
{
    auto *quick = qobject_cast<QQuickWindow *>(window);
    if (!quick)
        return;
    connect(quick, &QQuickWindow::sceneGraphError, this, [this](QQuickWindow::SceneGraphError error, const QString &message) {
        const char *kind = error == QQuickWindow::ContextNotAvailable ? "ContextNotAvailable" : "unknown";
        logError("ui") << m_name << " sceneGraphError " << kind << ": " << message;
    });
    connect(quick, &QQuickWindow::sceneGraphInitialized, this, [this] { note(QStringLiteral("sceneGraphInitialized")); });
    connect(quick, &QQuickWindow::sceneGraphInvalidated, this, [this] { note(QStringLiteral("sceneGraphInvalidated")); });
    connect(quick, &QQuickWindow::frameSwapped, this, [this] { ++m_frames; });
}

bool Watcher::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Expose && m_window && watched == m_window)
        note(QStringLiteral("expose exposed=%1").arg(int(m_window->isExposed())));
    return QObject::eventFilter(watched, event);
}

void Watcher::note(const QString &text)
{
    const qint64 now = uiTraceNow();
    const qint64 delta = m_lastNoteMs != 0 ? now - m_lastNoteMs : 0;
    m_lastNoteMs = now;
    m_history.append(QStringLiteral("+%1ms %2").arg(delta).arg(text));
    if (m_history.size() > MaxHistoryLines)
        m_history.removeFirst();
    logInfo("ui") << m_name << " " << text << " (+" << delta << "ms)";
}

void Watcher::onVisibleChanged(bool visible)
{
    ++(visible ? m_shows : m_hides);
    const bool alive = m_window;
    note(QStringLiteral("visible=%1 exposed=%2 geom=%3x%4+%5+%6")
             .arg(int(visible))
             .arg(int(alive && m_window->isExposed()))
             .arg(alive ? m_window->width() : 0)
             .arg(alive ? m_window->height() : 0)
             .arg(alive ? m_window->x() : 0)
             .arg(alive ? m_window->y() : 0));
    detectVisibilityLoop();
}

void Watcher::detectVisibilityLoop()
{
    const qint64 now = uiTraceNow();
    const int userActions = userActionCount();
    m_changeTimes.append(now);
    m_changeAsked.append(userActions != m_userActions || askedForActRunning());
    m_userActions = userActions;
    while (!m_changeTimes.isEmpty() && now - m_changeTimes.first() > LoopWindowMs) {
        m_changeTimes.removeFirst();
        m_changeAsked.removeFirst();
    }
    if (m_changeTimes.size() < LoopChanges)
        return;
    // Quick clicks, and the steps of a script the user started, show and hide a window as often as a
    // loop does, each at the user's word.
    if (!m_changeAsked.contains(false))
        return;
    if (m_lastLoopReportMs != 0 && now - m_lastLoopReportMs < LoopReportGapMs)
        return;
    m_lastLoopReportMs = now;
    noteLoopDetected();
    logError("ui") << "LOOP " << m_name << " changed visibility " << int(m_changeTimes.size()) << " times in "
                   << (now - m_changeTimes.first()) << "ms; recent history follows";
    for (const QString &entry : std::as_const(m_history))
        logError("ui") << "  loop| " << entry;
}

void Watcher::noteScreen(QScreen *screen)
{
    note(QStringLiteral("screen=%1").arg(screen ? screen->name() : QStringLiteral("(none)")));
}

void Watcher::scheduleGeometry()
{
    if (!m_geometryTimer.isActive())
        m_geometryTimer.start();
}

void Watcher::logGeometry()
{
    if (!m_window)
        return;
    LogLine line = logTrace("ui");
    QTextStream *out = line.stream();
    if (!out)
        return;
    const QMargins frame = m_window->frameMargins();
    QScreen *screen = m_window->screen();
    *out << m_name << " geometry " << m_window->width() << "x" << m_window->height() << "+" << m_window->x() << "+"
         << m_window->y() << " dpr=" << m_window->devicePixelRatio() << " frame=" << frame.left() << ","
         << frame.top() << "," << frame.right() << "," << frame.bottom()
         << " dpi=" << (screen ? screen->logicalDotsPerInch() : 0.0)
         << " screen=" << (screen ? screen->name() : QStringLiteral("?")) << " "
         << NativeHelper::describeWidths(m_window);
}

void Watcher::logFrameRate()
{
    if (m_frames == 0)
        return;
    logTrace("ui") << m_name << " frames/s=" << m_frames;
    m_frames = 0;
}
