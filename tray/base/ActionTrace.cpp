#include "tray/base/ActionTrace.h"

#include "tray/base/TrayLog.h"

void traceAction(const QString &who, const QString &what, const QString &detail)
{
    LogLine line = logInfo("ui");
    line << "act " << who << " " << what;
    if (!detail.isEmpty())
        line << " (" << detail << ")";
}

namespace {

int &userActions()
{
    static int count = 0;
    return count;
}

int &askedForDepth()
{
    static int depth = 0;
    return depth;
}

} // namespace

void traceUserAction(const QString &who, const QString &what, const QString &detail)
{
    ++userActions();
    traceAction(who, what, detail);
}

int userActionCount()
{
    return userActions();
}

void runAskedFor(const std::function<void()> &act)
{
    // Acts may nest: only the outermost one ends the asking.
    ++askedForDepth();
    act();
    --askedForDepth();
}

bool askedForActRunning()
{
    return askedForDepth() > 0;
}
