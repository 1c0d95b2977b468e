/*
 * Walks a window's item tree into a flat list of records, judges their geometry and pictures, and
 * logs the findings by kind. parseAuditOptions builds the plan and copies the skin's name and grid
 * into it, so setSkin has to come first. auditWindow then judges the window as it stands and after
 * that each list its controls can open; both go through auditShot, which walks, runs the checks,
 * reports and writes the snapshot. The skin and the running totals of findings are statics shared
 * by the whole process and held without a lock.
 */
#include "tray/diagnostics/LayoutAudit.h"

#include "tray/base/TrayLog.h"
#include "tray/diagnostics/AuditContrast.h"
#include "tray/diagnostics/AuditControls.h"
#include "tray/diagnostics/AuditSnapshot.h"

#include <QDir>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include <cmath>

namespace {

// The values in force until setSkin is called; a grid of 0 leaves the grid check off.
struct SkinRecord {
    QString name = QStringLiteral("baseline");
    double grid = 0;
};

SkinRecord &skinRecord()
{
    static SkinRecord record;
    return record;
}

// What the walk carries down from a parent to its children.
struct WalkState {
    // How many children of each type were met under each parent path; nextPath numbers repeated
    // ones from it.
    QHash<QString, int> pathCounts;
    QList<AuditItem> items;
    // Counts the invisible items at which the walk stopped, not the items beneath them.
    int hidden = 0;
};

// Half a pixel either way is rounding, not a fault.
constexpr double Slack = 0.51;
// Compared with the opacity multiplied down from the ancestors; below it an item is taken as not
// drawn and the geometry checks pass over it.
constexpr double FaintOpacity = 0.02;

// Finds declared properties only, not dynamic ones. Asking first matters where a missing property
// would otherwise read as an ordinary empty or zero value.
bool hasProperty(const QObject *object, const char *name)
{
    return object->metaObject()->indexOfProperty(name) >= 0;
}

// Drops what QML adds to a class name: "VyTint_QMLTYPE_7" becomes "VyTint" and "QQuickRectangle"
// becomes "Rectangle". The number in the suffix can differ between runs, and paths are built from
// these names, so it must not stay.
QString typeName(const QQuickItem *item)
{
    QString name = QString::fromLatin1(item->metaObject()->className());
    const int qmlSuffix = name.indexOf(QLatin1String("_QML"));
    if (qmlSuffix > 0)
        name.truncate(qmlSuffix);
    if (name.startsWith(QLatin1String("QQuick")))
        name.remove(0, 6);
    return name;
}

QString one(double value)
{
    return QString::number(value, 'f', 1);
}

void fillSource(AuditItem &record, QQuickItem *item)
{
    // An item without a QML context keeps the record's default source fields.
    const QQmlContext *context = qmlContext(item);
    if (!context)
        return;
    const QUrl base = context->baseUrl();
    record.file = base.fileName(QUrl::FullyDecoded);
    // Marks items whose QML comes from the program's own resources under "/qml/". The bounds and
    // grid checks judge no others, so the insides of library controls are not reported there.
    record.ownQml =
        base.scheme() == QLatin1String("qrc") && base.path(QUrl::FullyDecoded).startsWith(QLatin1String("/qml/"));
}

void fillText(AuditItem &record, QQuickItem *item)
{
    if (!hasProperty(item, "text"))
        return;
    record.text = item->property("text").toString();
    if (!record.text.isEmpty() && hasProperty(item, "font"))
        record.font = LayoutAudit::describeFont(item->property("font").value<QFont>());
}

QString nextPath(WalkState &state, const QString &parentPath, const QString &type)
{
    // The first child of a type gets the bare path and later ones a number: three Text items under
    // "/Row" become "/Row/Text", "/Row/Text[1]" and "/Row/Text[2]". The numbers follow the order
    // of childItems, so adding a sibling in front shifts those behind it.
    const QString key = parentPath + QLatin1Char('/') + type;
    const int seen = state.pathCounts.value(key, 0);
    state.pathCounts.insert(key, seen + 1);
    return seen > 0 ? QStringLiteral("%1[%2]").arg(key).arg(seen) : key;
}

void walkItems(QQuickItem *parent, QQuickItem *clipAncestor, const QString &parentPath, WalkState &state,
               double parentOpacity)
{
    // Goes depth first and adds each parent before its children; the item it is first called with
    // gets no record itself.
    const bool parentIsLayout = LayoutAudit::isQuickLayout(parent);
    for (QQuickItem *child : parent->childItems()) {
        // An invisible item's children are not shown either, so the whole branch is left out and
        // counted once.
        if (!child->isVisible()) {
            ++state.hidden;
            continue;
        }
        AuditItem record;
        record.item = child;
        record.clipAncestor = clipAncestor;
        // Set for direct children of a layout only, since those are the items the layout places;
        // the overlap check groups by it.
        record.layout = parentIsLayout ? parent : nullptr;
        record.type = typeName(child);
        fillSource(record, child);
        // The upright box around the item in scene coordinates, with any scale or rotation of its
        // ancestors applied.
        record.sceneRect = child->mapRectToScene(QRectF(0, 0, child->width(), child->height()));
        // Opacity multiplies down the tree: 0.5 inside 0.5 draws at 0.25.
        record.opacity = child->opacity() * parentOpacity;
        fillText(record, child);
        // Needed before the recursion, as the children's paths begin with this one.
        record.path = nextPath(state, parentPath, record.type);
        state.items.append(record);
        // A clipping item limits its descendants but not itself, so its own record above still has
        // the outer ancestor.
        walkItems(child, child->clip() ? child : clipAncestor, record.path, state, record.opacity);
    }
}

bool faint(const AuditItem &record)
{
    return record.opacity < FaintOpacity;
}

QSizeF wantedSize(const AuditItem &record)
{
    QQuickItem *item = record.item;
    // The implicit width of wrapping text is that of the unwrapped line, which would make nearly
    // every paragraph look cut off. For wrapping text the size of the laid-out content is what has
    // to fit. A wrapMode of 0 is NoWrap.
    if (!record.text.isEmpty() && hasProperty(item, "wrapMode") && item->property("wrapMode").toInt() != 0)
        return {item->property("contentWidth").toDouble(), item->property("contentHeight").toDouble()};
    return {item->implicitWidth(), item->implicitHeight()};
}

bool hasSource(const AuditItem &record)
{
    return hasProperty(record.item, "source") && !record.item->property("source").toString().isEmpty();
}

// Text outside an image, and an image that draws its picture at its own size, can be cut off; an
// image in any other fill mode scales into its box.
bool canBeTruncated(const AuditItem &record)
{
    // The value of Image.Pad in Qt's fillMode enumeration.
    constexpr int PadFillMode = 6;
    if (record.type == QLatin1String("Image"))
        return record.item->property("fillMode").toInt() == PadFillMode;
    return !record.text.isEmpty();
}

// The layouts in the walk order of their first child, each with its children's positions.
QList<QList<int>> layoutGroups(const QList<AuditItem> &records)
{
    // The two lists run in parallel: groups[n] holds the record positions of the children of
    // layouts[n].
    QList<QQuickItem *> layouts;
    QList<QList<int>> groups;
    for (int i = 0; i < records.size(); ++i) {
        if (!records[i].layout)
            continue;
        int at = int(layouts.indexOf(records[i].layout));
        if (at < 0) {
            at = int(layouts.size());
            layouts.append(records[i].layout);
            groups.append(QList<int>());
        }
        groups[at].append(i);
    }
    return groups;
}

// Effects are drawn over or in place of other items, so sharing their area is expected.
bool skipsOverlap(const AuditItem &record)
{
    return faint(record) || LayoutAudit::isEffectType(record.type);
}

void compareGroup(const QList<AuditItem> &records, const QList<int> &group, AuditFindings &findings)
{
    for (int i = 0; i < group.size(); ++i) {
        const AuditItem &first = records[group[i]];
        if (skipsOverlap(first))
            continue;
        // Starting after i compares each pair once.
        for (int j = i + 1; j < group.size(); ++j) {
            const AuditItem &second = records[group[j]];
            if (skipsOverlap(second))
                continue;
            // Shrinks the common area by Slack on each side, so an overlap has to exceed 1.02
            // pixels in both directions. One of 1 pixel ends at -0.02 and is dropped; one of 10 by
            // 4 is reported as 9.0x3.0, the shrunken size. Items that do not meet give an empty
            // rectangle, which turns negative here.
            const QRectF shared = first.sceneRect.intersected(second.sceneRect).adjusted(Slack, Slack, -Slack, -Slack);
            if (shared.width() <= 0 || shared.height() <= 0)
                continue;
            LayoutAudit::addFinding(findings, QStringLiteral("overlap"),
                                    QStringLiteral("%1 and %2 share %3 (in %4)")
                                        .arg(first.path, second.path, LayoutAudit::describeRect(shared), first.file));
        }
    }
}

bool gridCandidate(const AuditItem &record)
{
    // Limits the check to visible boxes without text of their own: plain rectangles and the
    // components whose type begins with "Vy".
    return !faint(record) && !record.sceneRect.isEmpty() && record.ownQml && record.text.isEmpty()
        && !LayoutAudit::isEffectType(record.type)
        && (record.type == QLatin1String("Rectangle") || record.type.startsWith(QLatin1String("Vy")));
}

bool offGrid(double height, double grid)
{
    // Below two grid steps a height is left free. With a grid of 8, 15 passes here, 20 leaves a
    // rest of 4 and is off the grid, and 23.8 leaves 7.8, which counts as rounding up to 24. The
    // grid must be at least 2, which checkGrid ensures.
    if (height < 2 * grid)
        return false;
    const double rest = std::fmod(std::fabs(height), grid);
    return rest > 0.5 && rest < grid - 0.5;
}

// Shapes whose height is not theirs to choose: pills and circles, frames and rings inset in a
// parent, and items sized by the text they hold.
bool gridExempt(const AuditItem &record, double grid, const QStringList &textPrefixes)
{
    QQuickItem *item = record.item;
    const double height = record.sceneRect.height();
    if (item->inherits("QQuickMouseArea"))
        return true;
    if (hasProperty(item, "radius")) {
        // A radius of half the height or more makes a pill or circle: with a height of 20, from
        // 9.75 on.
        const double radius = item->property("radius").toDouble();
        if (radius > 0 && 2 * radius >= height - 0.5)
            return true;
    }
    if (QQuickItem *parent = item->parentItem()) {
        // Exempts an item that is less than one grid step shorter than its parent: with a grid of
        // 8, 36 inside 40 passes. An item of the same height as its parent is not exempt, as the
        // difference is then 0.
        const double taller = parent->mapRectToScene(QRectF(0, 0, parent->width(), parent->height())).height() - height;
        if (taller > 0 && taller < grid)
            return true;
    }
    // The closing slash keeps "/Row/Rectangle" from matching text inside "/Row/Rectangle[1]". A
    // match means that a text item lies somewhere beneath this one.
    const QString own = record.path + QLatin1Char('/');
    for (const QString &prefix : textPrefixes) {
        if (prefix.startsWith(own))
            return true;
    }
    return false;
}

QString gridText(double grid)
{
    // Uses the same limit of 2 as checkGrid, so the log says "off" exactly when that check does
    // nothing.
    return grid >= 2 ? QString::number(grid, 'g', 6) : QStringLiteral("off");
}

double imageScale(const QImage &image, const QQuickWindow *window)
{
    // Picture pixels for each unit of window width: a picture 1920 wide of a window 960 wide gives
    // 2. A missing picture gives 1, which also avoids dividing by a zero width.
    if (image.isNull() || window->width() <= 0)
        return 1;
    return double(image.width()) / window->width();
}

// The popups (a combo box's list) that the window's controls on view would open, closed now.
void collectClosedPopups(QQuickItem *under, QList<QObject *> &popups)
{
    // Only gathers, opening nothing, so the item tree does not change under the loop.
    for (QQuickItem *child : under->childItems()) {
        if (!child->isVisible())
            continue;
        // Reads as null for an item without such a property, so any control can be asked.
        auto *popup = child->property("popup").value<QObject *>();
        if (popup && popup->inherits("QQuickPopup") && !popup->property("visible").toBool())
            popups.append(popup);
        collectClosedPopups(child, popups);
    }
}

// What the screen shows of the window once its new frame reaches it: the window's picture over what
// the screen showed there a moment ago, where that picture stands for the same window at the same size.
QImage composed(const QImage &windowImage, const QImage &screenImage)
{
    if (windowImage.isNull() || screenImage.isNull() || screenImage.size() != windowImage.size())
        return QImage();
    // A copy in an opaque format: the caller's picture stays as it was for the next list, and
    // where the window's picture is transparent the screen's pixels show through.
    QImage shown = screenImage.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&shown);
    painter.drawImage(0, 0, windowImage);
    return shown;
}

// Declared ahead because auditPopups calls it before its definition. The default for only has to
// stand here, at the first declaration, and must not be repeated below.
void auditShot(QQuickWindow *window, const QImage &windowImage, const QImage &screenImage, const QString &name,
               const LayoutAudit::Plan &plan, const QQuickItem *only = nullptr);

// The item that holds everything a popup draws: the parent of its content.
QQuickItem *popupRoot(const QObject *popup)
{
    // Null when the popup has no content item or that has no parent; auditShot then judges every
    // item.
    auto *content = popup->property("contentItem").value<QQuickItem *>();
    return content ? content->parentItem() : nullptr;
}

// Each list a control of the window opens is opened in turn, audited as the window draws it open, and
// closed again: what only an open list draws (its items' words) is judged too, and only that (the rest
// of the window was judged already, and what the list covers cannot be measured). The window draws the
// list at once; the screen would show it only a frame later, so its part of the screen is the window's
// new picture laid over the one the screen showed.
void auditPopups(QQuickWindow *window, const QImage &screenImage, const QString &name, const LayoutAudit::Plan &plan,
                 const AuditShotKeeper &keep)
{
    // The complete list is made before the first popup opens.
    QList<QObject *> popups;
    collectClosedPopups(window->contentItem(), popups);
    for (QObject *popup : popups) {
        auto *owner = popup->property("parent").value<QQuickItem *>();
        // Names the shot after the control: "settings" and a control called "skinBox" give
        // "settings-skinBox". Controls without an object name share the label "list".
        const QString label = owner && !owner->objectName().isEmpty() ? owner->objectName() : QStringLiteral("list");
        // Opening has to come before the grab, so that the picture holds the list, and closing
        // after the audit, because the walk leaves out what is not visible.
        QMetaObject::invokeMethod(popup, "open");
        const QImage drawn = window->grabWindow();
        const QString shot = name + QLatin1Char('-') + label;
        if (keep && !drawn.isNull())
            keep(shot, drawn);
        auditShot(window, drawn, composed(drawn, screenImage), shot, plan, popupRoot(popup));
        QMetaObject::invokeMethod(popup, "close");
    }
}

// only, when set, limits the judged items to those it holds; the snapshot keeps every item.
void auditShot(QQuickWindow *window, const QImage &windowImage, const QImage &screenImage, const QString &name,
               const LayoutAudit::Plan &plan, const QQuickItem *only)
{
    int hidden = 0;
    const QList<AuditItem> all = LayoutAudit::walkWindow(window, hidden);
    QList<AuditItem> records;
    for (const AuditItem &record : all) {
        // isAncestorOf does not count the item itself, so the popup's root is not judged, just
        // what lies in it.
        if (!only || only->isAncestorOf(record.item))
            records.append(record);
    }
    const QRectF windowRect(0, 0, window->width(), window->height());
    AuditFindings findings;
    for (const AuditItem &record : records) {
        LayoutAudit::checkBounds(record, windowRect, findings);
        LayoutAudit::checkSize(record, findings);
    }
    LayoutAudit::checkOverlaps(records, findings);
    LayoutAudit::checkGrid(records, plan.grid, findings);
    // Worked out for each picture, as the two need not have the same resolution. Either may be
    // null, for instance when composed found no match in size; its scale is then 1.
    const double windowScale = imageScale(windowImage, window);
    const double screenScale = imageScale(screenImage, window);
    checkContrast(records, windowImage, screenImage, findings, windowScale, screenScale);
    checkControls(records, windowImage, screenImage, findings, windowScale, screenScale);
    logInfo("audit") << name << " " << window->width() << "x" << window->height() << " items=" << int(records.size())
                     << " hidden=" << hidden << " grid=" << gridText(plan.grid);
    // Also adds to the running totals, so it must be called once for each shot.
    LayoutAudit::reportFindings(name, findings);
    writeAuditSnapshot(plan, name, all, window->size());
}

} // namespace

namespace LayoutAudit {

// An empty name keeps the one already set, while the grid is replaced in any case. A plan that was
// parsed earlier keeps its old values.
void setSkin(const QString &skinName, double grid)
{
    if (!skinName.isEmpty())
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

QList<AuditItem> walkWindow(QQuickWindow *window, int &hidden)
{
    // A null window gives an empty list and a hidden count of 0. The content item is not recorded
    // and its own opacity is not applied, but if it clips, it limits its children.
    WalkState state;
    QQuickItem *content = window ? window->contentItem() : nullptr;
    if (content)
        walkItems(content, content->clip() ? content : nullptr, QString(), state, 1);
    hidden = state.hidden;
    return state.items;
}

void checkBounds(const AuditItem &record, const QRectF &windowRect, AuditFindings &findings)
{
    if (faint(record) || !record.ownQml)
        return;
    // Inside a clipping ancestor its extent is the limit and the window's edge is not looked at.
    // The kind of finding follows the same choice: "clipped" or "overflow".
    const QRectF bounds = record.clipAncestor ? clipExtent(record.clipAncestor) : windowRect;
    const QRectF limit = bounds.adjusted(-Slack, -Slack, Slack, Slack);
    const QRectF &rect = record.sceneRect;
    // In a window 400 wide, an item ending at 400.5 is within the slack and one ending at 410 is
    // reported. Items without an area have no edge to escape with and are left to checkSize.
    if (limit.contains(rect) || rect.width() <= 0 || rect.height() <= 0)
        return;
    addFinding(findings, record.clipAncestor ? QStringLiteral("clipped") : QStringLiteral("overflow"),
               QStringLiteral("%1 (%2) at %3 escapes %4")
                   .arg(record.path, record.file, describeRect(rect), describeRect(bounds)));
}

void checkSize(const AuditItem &record, AuditFindings &findings)
{
    if (faint(record))
        return;
    const QRectF &rect = record.sceneRect;
    // An item without a real area matters only if it had text or a source to show. Returning here
    // keeps it from being reported as truncated as well.
    if (rect.width() <= 0.5 || rect.height() <= 0.5) {
        if (!record.text.isEmpty() || hasSource(record))
            addFinding(findings, QStringLiteral("collapsed"),
                       QStringLiteral("%1 (%2) drawn at %3").arg(record.path, record.file, describeRect(rect)));
        return;
    }
    // Text that wants 120 by 16 in a box of 100 by 16 is too wide and is reported. A box larger
    // than wanted is fine.
    const QSizeF wanted = wantedSize(record);
    const bool tooSmall = wanted.width() > rect.width() + Slack || wanted.height() > rect.height() + Slack;
    if (!tooSmall || !canBeTruncated(record))
        return;
    addFinding(findings, QStringLiteral("truncated"),
               QStringLiteral("%1 (%2) wants %3x%4, has %5")
                   .arg(record.path, record.file, one(wanted.width()), one(wanted.height()), describeRect(rect)));
}

void checkOverlaps(const QList<AuditItem> &records, AuditFindings &findings)
{
    // Compares only siblings inside the same layout; items placed by anchors or coordinates may
    // lie over each other on purpose.
    for (const QList<int> &group : layoutGroups(records))
        compareGroup(records, group, findings);
}

void checkGrid(const QList<AuditItem> &records, double grid, AuditFindings &findings)
{
    if (grid < 2)
        return;
    // Collected in a pass of its own, because an item comes before its descendants in the list and
    // gridExempt has to know of text further down.
    QStringList textPrefixes;
    for (const AuditItem &record : records) {
        if (!record.text.isEmpty())
            textPrefixes.append(record.path + QLatin1Char('/'));
    }
    AuditGroup group;
    for (const AuditItem &record : records) {
        if (!gridCandidate(record) || !offGrid(record.sceneRect.height(), grid)
            || gridExempt(record, grid, textPrefixes))
            continue;
        // Counts every hit but keeps at most MaxSamples descriptions, so the log stays short while
        // the total stays right.
        ++group.count;
        if (group.samples.size() < MaxSamples)
            group.samples.append(
                QStringLiteral("%1 (%2) is %3 high").arg(record.path, record.file, one(record.sceneRect.height())));
    }
    // An empty group must stay out: reportFindings takes any entry as a fault and would not call
    // the window clean.
    if (group.count > 0)
        findings.insert(QStringLiteral("grid"), group);
}

namespace {

QMap<QString, int> &reportedCounts()
{
    // Totals for each kind over all windows and lists since the program started; nothing here
    // resets them.
    static QMap<QString, int> counts;
    return counts;
}

} // namespace

int reportedCount(const QString &kind)
{
    // A kind that was not reported gives 0, and asking does not add it.
    return reportedCounts().value(kind);
}

void reportFindings(const QString &name, const AuditFindings &findings)
{
    for (auto it = findings.cbegin(); it != findings.cend(); ++it)
        reportedCounts()[it.key()] += it.value().count;
    if (findings.isEmpty()) {
        logInfo("audit") << name << ": clean";
        return;
    }
    for (auto it = findings.cbegin(); it != findings.cend(); ++it) {
        const AuditGroup &group = it.value();
        logWarning("audit") << name << " " << it.key() << " x" << group.count;
        for (const QString &sample : group.samples)
            logWarning("audit") << "    " << sample;
        // With 12 findings and 5 samples kept, the last line says "... and 7 more".
        if (group.count > group.samples.size())
            logWarning("audit") << "    ... and " << group.count - int(group.samples.size()) << " more";
    }
}

QRectF clipExtent(QQuickItem *item)
{
    QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    // Every flickable view (ListView and GridView too) can scroll its content into sight.
    if (!item->inherits("QQuickFlickable"))
        return rect;
    // Widens the view's box to all its content. A view 200 high with a content height of 1000,
    // scrolled to 300, grows by 300 upwards and 500 downwards. The limits at 0 keep an overshoot
    // past the start, or content smaller than the view, from shrinking the box.
    const double cx = std::max(item->property("contentX").toDouble(), 0.0);
    const double cy = std::max(item->property("contentY").toDouble(), 0.0);
    const double right = std::max(item->property("contentWidth").toDouble() - rect.width() - cx, 0.0);
    const double below = std::max(item->property("contentHeight").toDouble() - rect.height() - cy, 0.0);
    return rect.adjusted(-cx, -cy, right, below);
}

QString describeFont(const QFont &font)
{
    const QString family = font.family().isEmpty() ? QStringLiteral("default") : font.family();
    // Qt gives a pixel size of -1 for a font set in points, so point sizes are written as negative
    // numbers to tell them apart: 14 pixels is "14", 12 points is "-12". Fractions of a point are
    // cut off.
    const QString size =
        font.pixelSize() >= 1 ? QString::number(font.pixelSize()) : QString::number(-int(font.pointSizeF()));
    return QStringLiteral("%1/%2/%3/%4")
        .arg(family, size, QString::number(font.weight()), QString::number(font.letterSpacing(), 'f', 2));
}

QString describeRect(const QRectF &rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(one(rect.x()), one(rect.y()), one(rect.width()), one(rect.height()));
}

bool isQuickLayout(const QQuickItem *item)
{
    static const char *const layouts[] = {"QQuickLinearLayout", "QQuickGridLayoutBase", "QQuickStackLayout",
                                          "QQuickRowLayout", "QQuickColumnLayout"};
    // Takes the full class name, not the shortened one from typeName, and matches its beginning,
    // so a suffix added by QML does no harm.
    const QLatin1String className(item->metaObject()->className());
    for (const char *layout : layouts) {
        if (className.startsWith(QLatin1String(layout)))
            return true;
    }
    return false;
}

bool isEffectType(const QString &type)
{
    // Types lose only a leading "QQuick", so the graphical effects' source proxy keeps its "Q". The
    // effects the program draws with, and its own wrappers of them, are named here as well.
    static const QStringList prefixes = {QStringLiteral("ShaderEffect"), QStringLiteral("GfxSourceProxy"),
                                         QStringLiteral("QGfxSourceProxy")};
    static const QStringList names = {QStringLiteral("MultiEffect"), QStringLiteral("ColorOverlay"),
                                      QStringLiteral("FastBlur"),    QStringLiteral("LevelAdjust"),
                                      QStringLiteral("OpacityMask"), QStringLiteral("VyTint"),
                                      QStringLiteral("VyBloom")};
    // These names must match in full, while the prefixes below also take in longer types such as
    // "ShaderEffectSource".
    if (names.contains(type))
        return true;
    for (const QString &prefix : prefixes) {
        if (type.startsWith(prefix))
            return true;
    }
    return false;
}

} // namespace LayoutAudit

LayoutAudit::Plan parseAuditOptions(const QStringList &arguments)
{
    LayoutAudit::Plan plan;
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--audit")) {
            plan.audit = true;
        } else if (argument == QLatin1String("--gallery")) {
            plan.gallery = true;
        } else if (argument.startsWith(QLatin1String("--audit-dir="))) {
            // 12 is the length of "--audit-dir=". Naming a folder turns the audit on without
            // "--audit", and the last folder given wins. Other arguments are passed over.
            plan.dir = argument.mid(12);
            plan.audit = true;
        }
    }
    // Done after the loop, so that just the folder finally chosen is created.
    if (plan.audit && !plan.dir.isEmpty())
        QDir().mkpath(plan.dir);
    plan.skin = LayoutAudit::skinName();
    plan.grid = LayoutAudit::grid();
    return plan;
}

void auditWindow(QQuickWindow *window, const QImage &windowImage, const QImage &screenImage, const QString &name,
                 const LayoutAudit::Plan &plan, const AuditShotKeeper &keep)
{
    if (!plan.audit || !window || !window->contentItem())
        return;
    // The window comes first: its pictures were taken before any list was opened, and the items
    // walked have to match them.
    auditShot(window, windowImage, screenImage, name, plan);
    auditPopups(window, screenImage, name, plan, keep);
}
