#pragma once
// The layout audit's options and the snapshot comparison of "--audit-diff=".
#include <QString>
#include <QStringList>

class QImage;
class QQuickWindow;

namespace LayoutAudit {

struct Plan {
    bool audit = false;   // "--audit"
    bool gallery = false; // "--gallery"
    QString dir;          // "--audit-dir="
};

// The active skin's name (for snapshot names) and its grid metric.
void setSkin(const QString &skinName, double grid);
QString skinName();
double grid();
QString usage();

} // namespace LayoutAudit

LayoutAudit::Plan parseAuditOptions(const QStringList &arguments);
// False when no argument starts with "--audit-diff="; otherwise handles the first one and sets
// exitCode: 0 same, 1 different, 2 the comparison failed or the argument is malformed.
bool runAuditDiffOption(const QStringList &arguments, int &exitCode);
// Audits one captured window: its own rendering and the screen's pixels where it is shown (either
// image may be null). Does nothing unless plan.audit is set and the window is not null.
void auditWindow(QQuickWindow *window, const QImage &windowImage, const QImage &screenImage, const QString &name,
                 const LayoutAudit::Plan &plan);
