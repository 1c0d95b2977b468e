#include "tray/diagnostics/UiTrace.h"

#include "tray/app/TrayLog.h"

#include <QSet>
#include <QWindow>

namespace {

// Window events are not traced yet: the run's counts stay at what the watched windows tell.
struct UiCounts {
    bool tracing = false;
    QSet<QWindow *> watched;
};

UiCounts &counts()
{
    static UiCounts record;
    return record;
}

} // namespace

void traceApplication()
{
    if (counts().tracing)
        return;
    counts().tracing = true;
    logTrace("ui") << "tracing application state";
}

void watchWindow(QWindow *window, const QString &name)
{
    if (!window || counts().watched.contains(window))
        return;
    counts().watched.insert(window);
    logTrace("ui") << "watch " << name;
}

void traceAction(const QString &who, const QString &what, const QString &detail)
{
    LogLine line = logInfo("ui");
    line << "act " << who << " " << what;
    if (!detail.isEmpty())
        line << " (" << detail << ")";
}

void uiSummary()
{
    TrayLog::section("ui summary");
    logInfo("ui") << "windows=" << int(counts().watched.size()) << " shows=0 hides=0 visible=0 exposed=0"
                  << " loopDetected=0";
}
