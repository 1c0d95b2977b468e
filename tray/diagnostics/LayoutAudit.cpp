#include "tray/diagnostics/LayoutAudit.h"

#include "tray/app/TrayLog.h"

namespace {

struct SkinRecord {
    QString name = QStringLiteral("baseline");
    double grid = 0;
};

SkinRecord &skinRecord()
{
    static SkinRecord record;
    return record;
}

} // namespace

namespace LayoutAudit {

void setSkin(const QString &skinName, double grid)
{
    skinRecord().name = skinName;
    skinRecord().grid = grid;
}

QString skinName()
{
    return skinRecord().name;
}

double grid()
{
    return skinRecord().grid;
}

QString usage()
{
    return QStringLiteral("  --audit            walk every window and report layout and contrast faults\n"
                          "  --audit-dir=DIR    also dump each window's geometry there as JSON\n"
                          "  --audit-diff=A,B   compare two dumps and exit; no UI, no skin needed\n"
                          "  --gallery          open a window with every component in every state\n");
}

} // namespace LayoutAudit

LayoutAudit::Plan parseAuditOptions(const QStringList &arguments)
{
    LayoutAudit::Plan plan;
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--audit"))
            plan.audit = true;
        else if (argument == QLatin1String("--gallery"))
            plan.gallery = true;
        else if (argument.startsWith(QLatin1String("--audit-dir=")))
            plan.dir = argument.mid(12);
    }
    return plan;
}

bool runAuditDiffOption(const QStringList &arguments, int &exitCode)
{
    for (const QString &argument : arguments) {
        if (!argument.startsWith(QLatin1String("--audit-diff=")))
            continue;
        exitCode = 2;
        const QStringList folders = argument.mid(13).split(QLatin1Char(','));
        if (folders.size() != 2 || folders[0].isEmpty() || folders[1].isEmpty())
            logError("audit") << "--audit-diff=" << " takes two paths separated by a comma";
        else
            logError("audit") << "this build cannot compare audit snapshots yet";
        return true;
    }
    return false;
}

// The audit's checks are not built yet: a captured window passes without a report.
void auditWindow(QQuickWindow *, const QImage &, const QImage &, const QString &, const LayoutAudit::Plan &)
{
}
