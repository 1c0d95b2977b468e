#pragma once
// The audit's snapshots: each audited window's items as a JSON file, and the one-shot comparison of
// two such files, which excuses the changes listed in an "expected.txt" beside the first.
#include "tray/diagnostics/LayoutAudit.h"

#include <QJsonObject>
#include <QSize>

// One line of "expected.txt": a path (a trailing "*" matches every path it begins), a field name or
// "*", and the reason.
struct AuditException {
    QString path;
    QString field;
    QString why;
};

// Writes "<name>.<skin>.json" into the plan's folder; nothing when the plan has none.
void writeAuditSnapshot(const LayoutAudit::Plan &plan, const QString &name, const QList<AuditItem> &records,
                        const QSize &windowSize);
// The snapshot's object; ok is false (and the reason logged) when the file cannot be read or holds
// no snapshot.
QJsonObject readAuditSnapshot(const QString &path, bool &ok);
QList<AuditException> readAuditExceptions(const QString &snapshotA);
// The reason of the first exception that covers the field of the item path; empty when none does.
QString matchException(const QList<AuditException> &exceptions, const QString &path, const QString &field);
// -1 when either snapshot cannot be read, else the number of items with unexpected changes.
int diffAuditSnapshots(const QString &a, const QString &b);
// False when no argument starts with "--audit-diff="; otherwise compares the two snapshots it names
// and sets exitCode: 0 same, 1 different, 2 the comparison failed or the argument is malformed.
bool runAuditDiffOption(const QStringList &arguments, int &exitCode);
