#include "tray/diagnostics/AuditSnapshot.h"

#include "tray/base/TrayLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTextStream>

#include <cmath>
#include <map>

namespace {

using ItemsByPath = std::map<QString, QJsonObject>;

double tenths(double value)
{
    return std::round(value * 10) / 10;
}

double thousandths(double value)
{
    return std::round(value * 100 * 10) / 10 / 100;
}

QJsonObject itemJson(const AuditItem &record)
{
    QJsonObject item{{QStringLiteral("path"), record.path},
                     {QStringLiteral("file"), record.file},
                     {QStringLiteral("type"), record.type},
                     {QStringLiteral("x"), tenths(record.sceneRect.x())},
                     {QStringLiteral("y"), tenths(record.sceneRect.y())},
                     {QStringLiteral("w"), tenths(record.sceneRect.width())},
                     {QStringLiteral("h"), tenths(record.sceneRect.height())},
                     {QStringLiteral("opacity"), thousandths(record.opacity)}};
    if (!record.text.isEmpty())
        item.insert(QStringLiteral("text"), record.text.left(64));
    if (!record.font.isEmpty())
        item.insert(QStringLiteral("font"), record.font);
    return item;
}

// Only a whole, committed file counts as written: a half-written snapshot would mislead a later diff.
bool saveWhole(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A file left uncommitted is discarded, and the old snapshot stays.
    return file.write(content) == content.size() && file.commit();
}

ItemsByPath itemsByPath(const QJsonObject &snapshot)
{
    ItemsByPath items;
    for (const QJsonValue &value : snapshot.value(QStringLiteral("items")).toArray()) {
        const QJsonObject item = value.toObject();
        items[item.value(QStringLiteral("path")).toString()] = item;
    }
    return items;
}

// What the comparison of one snapshot pair has found so far.
struct DiffTally {
    int differences = 0;
    int expected = 0;
};

// The changes of one item, split by whether an exception excuses them.
struct ItemChanges {
    QStringList unexpected;
    QStringList expected;
    QStringList reasons;
};

void noteChange(ItemChanges &changes, const QList<AuditException> &exceptions, const QString &path,
                const QString &field, const QString &change)
{
    const QString why = matchException(exceptions, path, field);
    if (why.isEmpty()) {
        changes.unexpected.append(change);
        return;
    }
    changes.expected.append(change);
    if (!changes.reasons.contains(why))
        changes.reasons.append(why);
}

ItemChanges compareItems(const QJsonObject &a, const QJsonObject &b, const QList<AuditException> &exceptions,
                         const QString &path)
{
    ItemChanges changes;
    for (const char *name : {"x", "y", "w", "h", "opacity"}) {
        const QString field = QLatin1String(name);
        const double before = a.value(field).toDouble();
        const double after = b.value(field).toDouble();
        if (std::fabs(before - after) > 0.11)
            noteChange(changes, exceptions, path, field,
                       QStringLiteral("%1 %2->%3")
                           .arg(field, QString::number(before, 'f', 1), QString::number(after, 'f', 1)));
    }
    const QString text = QStringLiteral("text");
    if (a.value(text) != b.value(text))
        noteChange(changes, exceptions, path, text,
                   QStringLiteral("text \"%1\"->\"%2\"").arg(a.value(text).toString(), b.value(text).toString()));
    const QString font = QStringLiteral("font");
    if (a.value(font) != b.value(font))
        noteChange(changes, exceptions, path, font,
                   QStringLiteral("font %1->%2").arg(a.value(font).toString(), b.value(font).toString()));
    return changes;
}

void reportMoved(const QString &path, const ItemChanges &changes, DiffTally &tally)
{
    if (!changes.unexpected.isEmpty()) {
        logWarning("audit") << "moved " << path << "  " << changes.unexpected.join(QStringLiteral(", "));
        ++tally.differences;
    }
    if (!changes.expected.isEmpty()) {
        logInfo("audit") << "moved " << path << "  " << changes.expected.join(QStringLiteral(", "))
                         << "  [expected: " << changes.reasons.join(QStringLiteral("; ")) << "]";
        ++tally.expected;
    }
}

// An item only one side has; the labels line the paths up with those of "moved ".
void reportDiffEvent(const QList<AuditException> &exceptions, const QString &path, const QString &field,
                     const QString &label, DiffTally &tally)
{
    const QString why = matchException(exceptions, path, field);
    if (why.isEmpty()) {
        logWarning("audit") << label << " " << path;
        ++tally.differences;
        return;
    }
    logInfo("audit") << label << " " << path << "  [expected: " << why << "]";
    ++tally.expected;
}

void reportSummary(const QString &a, const QString &b, const DiffTally &tally, int items)
{
    const QString header = a + QStringLiteral(" -> ") + b;
    const QString suffix = tally.expected > 0 ? QStringLiteral(" (%1 expected)").arg(tally.expected) : QString();
    if (tally.differences > 0)
        logWarning("audit") << header << ": " << tally.differences << " differences" << suffix << " over " << items
                            << " items";
    else
        logInfo("audit") << header << ": matches" << suffix << ", " << items << " items";
}

bool readException(const QString &line, AuditException &exception)
{
    const QStringList parts = line.split(QLatin1Char('|'));
    if (parts.size() < 3) {
        logWarning("audit") << "expected.txt: need path|field|why, got " << line;
        return false;
    }
    exception.path = parts[0].trimmed();
    exception.field = parts[1].trimmed();
    exception.why = parts.mid(2).join(QLatin1Char('|')).trimmed();
    return true;
}

bool pathMatches(const QString &pattern, const QString &path)
{
    if (pattern.endsWith(QLatin1Char('*')))
        return path.startsWith(pattern.left(pattern.size() - 1));
    return path == pattern;
}

} // namespace

void writeAuditSnapshot(const LayoutAudit::Plan &plan, const QString &name, const QList<AuditItem> &records,
                        const QSize &windowSize)
{
    if (plan.dir.isEmpty())
        return;
    QJsonArray items;
    for (const AuditItem &record : records)
        items.append(itemJson(record));
    const QJsonObject snapshot{{QStringLiteral("window"), name},
                               {QStringLiteral("skin"), plan.skin},
                               {QStringLiteral("width"), windowSize.width()},
                               {QStringLiteral("height"), windowSize.height()},
                               {QStringLiteral("items"), items}};
    QDir().mkpath(plan.dir);
    const QString path = QDir(plan.dir).filePath(QStringLiteral("%1.%2.json").arg(name, plan.skin));
    if (!saveWhole(path, QJsonDocument(snapshot).toJson(QJsonDocument::Indented))) {
        logWarning("audit") << "could not write " << path;
        return;
    }
    logInfo("audit") << "wrote " << path << " (" << int(items.size()) << " items)";
}

QJsonObject readAuditSnapshot(const QString &path, bool &ok)
{
    ok = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logError("audit") << "cannot read " << path;
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (document.isNull()) {
        logError("audit") << path << ": " << error.errorString();
        return {};
    }
    // Any other JSON would compare as an empty snapshot and make two unrelated files match.
    if (!document.isObject() || !document.object().value(QStringLiteral("items")).isArray()) {
        logError("audit") << path << ": not an audit snapshot (no \"items\" array)";
        return {};
    }
    ok = true;
    return document.object();
}

QList<AuditException> readAuditExceptions(const QString &snapshotA)
{
    QList<AuditException> exceptions;
    QFile file(QFileInfo(snapshotA).absoluteDir().filePath(QStringLiteral("expected.txt")));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return exceptions;
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        AuditException exception;
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')) && readException(line, exception))
            exceptions.append(exception);
    }
    return exceptions;
}

QString matchException(const QList<AuditException> &exceptions, const QString &path, const QString &field)
{
    for (const AuditException &exception : exceptions) {
        const bool fieldMatches = exception.field == QLatin1String("*") || exception.field == field;
        if (fieldMatches && pathMatches(exception.path, path))
            return exception.why;
    }
    return {};
}

int diffAuditSnapshots(const QString &a, const QString &b)
{
    bool ok = false;
    const QJsonObject before = readAuditSnapshot(a, ok);
    if (!ok)
        return -1;
    const QJsonObject after = readAuditSnapshot(b, ok);
    if (!ok)
        return -1;
    const ItemsByPath itemsA = itemsByPath(before);
    const ItemsByPath itemsB = itemsByPath(after);
    const QList<AuditException> exceptions = readAuditExceptions(a);
    DiffTally tally;
    for (const auto &[path, item] : itemsA) {
        const auto other = itemsB.find(path);
        if (other == itemsB.end())
            reportDiffEvent(exceptions, path, QStringLiteral("gone"), QStringLiteral("gone "), tally);
        else
            reportMoved(path, compareItems(item, other->second, exceptions, path), tally);
    }
    for (const auto &[path, item] : itemsB) {
        if (itemsA.find(path) == itemsA.end())
            reportDiffEvent(exceptions, path, QStringLiteral("new"), QStringLiteral("new  "), tally);
    }
    reportSummary(a, b, tally, int(itemsA.size()));
    return tally.differences;
}

bool runAuditDiffOption(const QStringList &arguments, int &exitCode)
{
    const QLatin1String option("--audit-diff=");
    for (const QString &argument : arguments) {
        if (!argument.startsWith(option))
            continue;
        const QStringList parts = argument.mid(option.size()).split(QLatin1Char(','));
        if (parts.size() != 2) {
            logError("audit") << "--audit-diff="
                              << " takes two paths separated by a comma";
            exitCode = 2;
            return true;
        }
        const int differences = diffAuditSnapshots(parts[0], parts[1]);
        exitCode = differences < 0 ? 2 : (differences == 0 ? 0 : 1);
        return true;
    }
    return false;
}
