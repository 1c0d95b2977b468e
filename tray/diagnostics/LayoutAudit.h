#pragma once
// The layout audit: walks a Qt Quick window's items and reports, in the log's "audit" category, the
// items that escape their window or clipping parent, text that does not fit, collapsed items with
// something to show, overlapping layout siblings, plain shapes off the skin's pixel grid and labels
// that do not stand out from what is behind them. Everything runs on the GUI thread.
#include "tray/diagnostics/AuditFindings.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>

class QFont;
class QImage;
class QQuickItem;
class QQuickWindow;

namespace LayoutAudit {

struct Plan {
    bool audit = false;   // "--audit" or "--audit-dir="
    QString dir;          // "--audit-dir=": where snapshots go; empty = none
    QString skin;         // the current skin name when the plan was parsed
    double grid = 0;      // the current grid when the plan was parsed; below 2 = no grid check
    bool gallery = false; // "--gallery"
};

// The current skin name (for snapshot names) and grid. A non-empty name replaces the name, which is
// "baseline" until then; the grid is always replaced.
void setSkin(const QString &skinName, double grid);
QString skinName();
double grid();
QString usage();

// The visible items under the window's content item, in pre-order; hidden counts the invisible
// items whose subtrees were left out.
QList<AuditItem> walkWindow(QQuickWindow *window, int &hidden);
void checkBounds(const AuditItem &record, const QRectF &windowRect, AuditFindings &findings);
void checkSize(const AuditItem &record, AuditFindings &findings);
void checkOverlaps(const QList<AuditItem> &records, AuditFindings &findings);
void checkGrid(const QList<AuditItem> &records, double grid, AuditFindings &findings);
void reportFindings(const QString &name, const AuditFindings &findings);
// How many findings of the kind every window reported so far in this process has had.
int reportedCount(const QString &kind);

// The scene rectangle an item lets its children show in; a flickable's covers all of its content,
// so content that can be scrolled into view is inside it.
QRectF clipExtent(QQuickItem *item);
QString describeFont(const QFont &font);
QString describeRect(const QRectF &rect);
bool isQuickLayout(const QQuickItem *item);
// Types that draw copies of other items and so may lie on them.
bool isEffectType(const QString &type);

} // namespace LayoutAudit

// The name and picture of a shot the audit takes itself: a window with one of its lists opened.
using AuditShotKeeper = std::function<void(const QString &name, const QImage &picture)>;

LayoutAudit::Plan parseAuditOptions(const QStringList &arguments);
// Audits one captured window under name when the plan asks for it; either image may be null.
// Each list the window's controls on view would open is opened, audited as drawn open under name, "-"
// and the list box's object name ("list" without one), handed to keep, and closed again.
void auditWindow(QQuickWindow *window, const QImage &windowImage, const QImage &screenImage, const QString &name,
                 const LayoutAudit::Plan &plan, const AuditShotKeeper &keep = {});
