#include "tray/diagnostics/UiTrace.h"

#include "tray/base/TrayLog.h"
#include "tray/diagnostics/Watcher.h"

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QWindow>

namespace {

struct TraceState {
    QList<QPointer<Watcher>> watchers; // creation order; a dead watcher stays as a null entry
    QElapsedTimer clock;
    std::function<qint64()> testClock;
    bool loopDetected = false;
    bool applicationTraced = false;
};

TraceState &state()
{
    static TraceState traceState;
    return traceState;
}

Watcher *watcherOf(QObject *window)
{
    for (const QPointer<Watcher> &watcher : state().watchers) {
        if (watcher && watcher->parent() == window)
            return watcher;
    }
    return nullptr;
}

QString describeWindow(QWindow *window)
{
    if (!window)
        return QStringLiteral("(none)");
    if (Watcher *watcher = watcherOf(window))
        return watcher->name();
    if (!window->title().isEmpty())
        return window->title();
    return QStringLiteral("<%1>").arg(QString::fromLatin1(window->metaObject()->className()));
}

const char *applicationStateName(Qt::ApplicationState appState)
{
    switch (appState) {
    case Qt::ApplicationSuspended:
        return "suspended";
    case Qt::ApplicationHidden:
        return "hidden";
    case Qt::ApplicationInactive:
        return "inactive";
    case Qt::ApplicationActive:
        return "active";
    }
    return "?";
}

} // namespace

qint64 uiTraceNow()
{
    TraceState &trace = state();
    if (trace.testClock)
        return trace.testClock();
    if (!trace.clock.isValid())
        trace.clock.start();
    return trace.clock.elapsed();
}

void setUiTraceClock(std::function<qint64()> clock)
{
    state().testClock = std::move(clock);
}

void noteLoopDetected()
{
    state().loopDetected = true;
}

bool loopDetected()
{
    return state().loopDetected;
}

void traceApplication()
{
    if (state().applicationTraced)
        return;
    state().applicationTraced = true;
    uiTraceNow();
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    QObject::connect(app, &QGuiApplication::applicationStateChanged, app, [](Qt::ApplicationState appState) {
        logInfo("ui") << "app state=" << applicationStateName(appState);
    });
    QObject::connect(app, &QGuiApplication::focusWindowChanged, app, [](QWindow *window) {
        logInfo("ui") << "focus -> " << describeWindow(window);
    });
}

void watchWindow(QWindow *window, const QString &name)
{
    if (!window || watcherOf(window))
        return;
    state().watchers.append(QPointer<Watcher>(new Watcher(window, name)));
}

void uiSummary()
{
    TrayLog::section("ui summary");
    for (const QPointer<Watcher> &watcher : state().watchers) {
        if (!watcher)
            continue;
        auto *window = qobject_cast<QWindow *>(watcher->parent());
        const bool visible = window && window->isVisible();
        const bool exposed = window && window->isExposed();
        logInfo("ui") << watcher->name() << " shows=" << watcher->shows() << " hides=" << watcher->hides()
                      << " visible=" << int(visible) << " exposed=" << int(exposed);
    }
    logInfo("ui") << "loopDetected=" << int(state().loopDetected);
}
