#include "tray/diagnostics/UiProbe.h"

#include "tray/base/TrayLog.h"
#include "tray/diagnostics/LayoutAudit.h"
#include "tray/diagnostics/Settler.h"
#include "tray/diagnostics/UiTrace.h"
#include "tray/diagnostics/WindowCapture.h"

#include <QDir>
#include <QGuiApplication>
#include <QList>
#include <QWindow>

#include <memory>

namespace {

struct Step {
    QString name; // empty: the step only waits
    std::function<void()> action;
    ReadyTest ready;
    WindowSource window;
    bool byGeometry = false;
};

// The steps and how far the script has got. Every pending continuation holds a share, so the script
// lives exactly as long as a step is still to finish.
struct Script : std::enable_shared_from_this<Script> {
    UiProbe::Plan plan;
    UiProbe::Hooks hooks;
    QList<Step> steps;
    int next = 0;
    int limitMs = 0;
    int gaveUp = 0; // steps whose wait ran out

    void advance();
    void conclude(const Step &step, bool met);
    void complete();
};

void Script::advance()
{
    if (next >= steps.size()) {
        complete();
        return;
    }
    const Step step = steps[next++];
    if (step.action)
        step.action();
    std::shared_ptr<Script> self = shared_from_this();
    settleOrGiveUp(step.ready, step.window, step.byGeometry, limitMs, [self, step](bool met) {
        self->conclude(step, met);
        self->advance();
    });
}

// A window that never came to rest may be drawn for its old size or halfway through a change: its
// pictures would show what the user never sees, and the audit would judge items that are not there.
// Without a window there is only the screen to keep, which says what was on view instead.
void Script::conclude(const Step &step, bool met)
{
    if (!met)
        ++gaveUp;
    if (step.name.isEmpty())
        return;
    QWindow *window = step.window ? step.window() : nullptr;
    if (!met && window) {
        logWarning("probe") << step.name << " not captured or audited: its window never came to rest";
        return;
    }
    captureStep(plan.shotsDir, step.name, window);
}

bool &runFailed()
{
    static bool failed = false;
    return failed;
}

void Script::complete()
{
    uiSummary();
    logInfo("probe") << "scripted run complete, loopDetected=" << (loopDetected() ? 1 : 0);
    const int overflow = LayoutAudit::reportedCount(QStringLiteral("overflow"));
    if (overflow > 0) {
        logWarning("probe") << "the audit found " << overflow << " items outside their window; the run fails";
        runFailed() = true;
    }
    if (gaveUp > 0) {
        logWarning("probe") << gaveUp << " of " << steps.size()
                            << " steps never came about within their limit; the run fails";
        runFailed() = true;
    }
    if (hooks.quit)
        hooks.quit();
}

QWindow *advancedWindow()
{
    const QList<QWindow *> windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window->objectName() == QLatin1String("advanced"))
            return window;
    }
    return nullptr;
}

bool advancedShown()
{
    QWindow *window = advancedWindow();
    return window && window->isVisible();
}

bool popupShown(const UiProbe::Hooks &hooks)
{
    if (hooks.popupVisible)
        return hooks.popupVisible();
    if (!hooks.popupWindow)
        return false;
    QWindow *window = hooks.popupWindow();
    return window && window->isVisible();
}

// A step's action: an optional trace line of the script, then the hook when it is set.
std::function<void()> traced(const char *who, const char *what, std::function<void()> hook)
{
    return [who, what, hook] {
        if (who)
            traceAction(QLatin1String(who), QLatin1String(what), QStringLiteral("probe script"));
        if (hook)
            runAskedFor(hook);
    };
}

std::function<void()> showingAdvanced(const UiProbe::Hooks &hooks, bool show)
{
    if (!hooks.showAdvanced)
        return {};
    const std::function<void(bool)> hook = hooks.showAdvanced;
    return [hook, show] { hook(show); };
}

QList<Step> probeSteps(const UiProbe::Hooks &hooks)
{
    const ReadyTest shown = [hooks] { return popupShown(hooks); };
    const ReadyTest hidden = [hooks] { return !popupShown(hooks); };
    const WindowSource popup = hooks.popupWindow;
    const bool byGeometry = hooks.popupByGeometry;
    return {
        {QStringLiteral("01-menu-open"), traced("menu", "open", hooks.openPopup), shown, popup, byGeometry},
        {QString(), traced("menu", "close", hooks.closePopup), hidden, {}, false},
        {QStringLiteral("02-menu-reopen"), traced("menu", "reopen", hooks.openPopup), shown, popup, byGeometry},
        {QString(), traced(nullptr, nullptr, hooks.closePopup), hidden, {}, false},
        {QStringLiteral("03-advanced"), traced("advanced", "open", showingAdvanced(hooks, true)), advancedShown,
         advancedWindow, false},
        {QString(),
         traced(nullptr, nullptr, showingAdvanced(hooks, false)),
         [] { return !advancedShown(); },
         {},
         false},
    };
}

} // namespace

namespace UiProbe {

QString usage()
{
    return QStringLiteral("  --probe[=SECONDS]  open the menu, trace it, report and exit; no user needed\n"
                          "  --probe-shots=DIR  save what the window drew and what reached the screen\n");
}

namespace {

RectSource &storedRectSource()
{
    static RectSource source;
    return source;
}

} // namespace

void setRectSource(RectSource source)
{
    storedRectSource() = std::move(source);
}

RectSource rectSource()
{
    return storedRectSource();
}

bool failed()
{
    return runFailed();
}

void run(const Plan &plan, const Hooks &hooks)
{
    if (plan.seconds < 1)
        return;
    runFailed() = false;
    {
        LogLine line = logInfo("probe");
        line << "scripted run, up to " << plan.seconds << "s a window";
        if (!plan.shotsDir.isEmpty())
            line << ", shots in " << plan.shotsDir;
    }
    auto script = std::make_shared<Script>();
    script->plan = plan;
    script->hooks = hooks;
    script->steps = probeSteps(hooks);
    script->limitMs = qMin(plan.seconds, MaxSeconds) * 1000;
    if (hooks.watch)
        hooks.watch([](bool) { recheckSettlers(); });
    script->advance();
}

} // namespace UiProbe

UiProbe::Plan parseProbeOptions(const QStringList &arguments)
{
    UiProbe::Plan plan;
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--probe")) {
            plan.seconds = UiProbe::DefaultSeconds;
        } else if (argument.startsWith(QLatin1String("--probe="))) {
            bool number = false;
            const qint64 seconds = argument.mid(8).toLongLong(&number);
            plan.seconds =
                !number || seconds < 1 ? UiProbe::DefaultSeconds : int(qMin<qint64>(seconds, UiProbe::MaxSeconds));
        } else if (argument.startsWith(QLatin1String("--probe-shots="))) {
            plan.shotsDir = argument.mid(14);
        }
    }
    // A folder that cannot be made is reported by each shot that fails to land there.
    if (plan.seconds >= 1 && !plan.shotsDir.isEmpty())
        QDir().mkpath(plan.shotsDir);
    return plan;
}
