#include "tray/diagnostics/WindowCapture.h"

#include "tray/base/TrayLog.h"
#include "tray/diagnostics/Settler.h"
#include "tray/ui/Contrast.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

constexpr int statsEdge = 512;
constexpr int topColours = 4;
constexpr double flatShare = 0.8;
// Drawn content on a page of one colour: at least this share of the pixels standing apart from the
// page as far as a control's edge must (words, glyphs, an accent), which a bare page's edge or shading
// does not reach.
constexpr double drawnShare = 0.01;
constexpr double drawnRatio = 3.0;
constexpr QRgb channelMask = 0xF8F8F8;
// How long a step's screen picture is taken again while its window is drawn but not yet on the screen,
// and the pause between tries, in which the window system's own events are handled.
constexpr int onScreenLimitMs = 4000;
constexpr int onScreenPauseMs = 20;
// An opaque window's part of the screen shows an older frame of it when more than this share of its
// pixels stand apart from what it draws now by more than the tolerance in some channel.
constexpr double behindShare = 0.002;
constexpr int behindTolerance = 24;

// The part of the screen picture where the shell shows window, at the picture's own resolution; the
// whole picture when that part lies outside it.
QImage cropToWindow(const ScreenGrab &picture, QWindow *window)
{
    const QRect g = picture.screen->geometry();
    const double scale = double(picture.image.width()) / double(qMax(g.width(), 1));
    const QRect r = screenRectOf(window);
    const QRect crop(int((r.x() - g.x()) * scale), int((r.y() - g.y()) * scale), int(r.width() * scale),
                     int(r.height() * scale));
    const QRect inside = crop.intersected(picture.image.rect());
    return inside.isEmpty() ? picture.image : picture.image.copy(inside);
}

void captureWindowImage(const QString &shotsDir, const QString &name, QQuickWindow *quick, QImage &image)
{
    if (!quick->isVisible()) {
        logWarning("probe") << name << " window grab skipped: not visible";
        return;
    }
    image = quick->grabWindow();
    if (image.isNull()) {
        logWarning("probe") << name << " window grab produced nothing";
        return;
    }
    reportImageStats("window", image, imageStats(image));
    writeShot(shotsDir, image, name, "window");
}

double dominance(const ImageStats &stats)
{
    return stats.top.isEmpty() ? 0.0 : double(stats.top.first().second) / stats.total;
}

bool flat(const ImageStats &stats)
{
    return dominance(stats) >= flatShare && stats.standingOut < drawnShare * stats.total;
}

// A window's picture as a screen with nothing composing windows shows it: each colour weighted by its
// alpha, over black.
QImage overBlack(const QImage &image)
{
    QImage shown(image.size(), QImage::Format_RGB32);
    shown.fill(Qt::black);
    QPainter painter(&shown);
    painter.drawImage(0, 0, image);
    return shown;
}

// A window whose part of the screen shows one colour only, while the window drew more than that or
// another colour, is not on the screen yet: the window system has not mapped it, or not shown its
// latest frame. A light translucent surface may itself come out as one colour on the screen: the one
// the window drew most, weighted by its alpha.
bool missingFromScreen(const QImage &windowImage, const QImage &screenImage)
{
    if (windowImage.isNull() || screenImage.isNull())
        return false;
    const ImageStats screen = imageStats(screenImage);
    if (dominance(screen) < flatShare)
        return false;
    const ImageStats weighted = imageStats(overBlack(windowImage));
    if (!weighted.top.isEmpty() && weighted.top.first().first == screen.top.first().first)
        return false;
    const ImageStats drawn = imageStats(windowImage);
    return dominance(drawn) < flatShare || drawn.top.first().first != screen.top.first().first;
}

// A pixel is compared where the window's own alpha leaves what lies behind it almost no say: the
// colour the screen shows there is the window's within the tolerance and that share.
constexpr int comparedAlpha = 240;
// A box the audit measures shows an older frame when more than this share of its compared pixels, and
// at least a few, stand apart: a check mark or a word of a small control is a tiny share of a window.
constexpr double boxBehindShare = 0.05;
constexpr int boxBehindLeast = 4;

bool apart(QRgb drawn, QRgb shown)
{
    const int tolerance = behindTolerance + (0xFF - qAlpha(drawn));
    return std::abs(qRed(drawn) - qRed(shown)) > tolerance || std::abs(qGreen(drawn) - qGreen(shown)) > tolerance
        || std::abs(qBlue(drawn) - qBlue(shown)) > tolerance;
}

// Pixels of area where the window's picture can be compared with the screen's, and how many of them
// stand apart.
struct Difference {
    qint64 compared = 0;
    qint64 differing = 0;
};

Difference difference(const QImage &drawn, const QImage &shown, const QRect &area)
{
    Difference counted;
    const QRect inside = area.intersected(drawn.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const auto *ours = reinterpret_cast<const QRgb *>(drawn.constScanLine(y));
        const auto *theirs = reinterpret_cast<const QRgb *>(shown.constScanLine(y));
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (qAlpha(ours[x]) < comparedAlpha)
                continue;
            ++counted.compared;
            counted.differing += apart(ours[x], theirs[x]) ? 1 : 0;
        }
    }
    return counted;
}

// Words, controls and the parts a control draws itself with (a check box's box, a field's frame).
bool measured(const AuditItem &record)
{
    const QQuickItem *parent = record.item->parentItem();
    return !record.text.isEmpty() || record.item->inherits("QQuickControl")
        || (parent && parent->inherits("QQuickControl"));
}

// The boxes of window the audit measures (its words and its controls), in pixels of a picture at
// scale picture pixels per window pixel.
QList<QRect> measuredBoxes(QQuickWindow *window, double scale)
{
    QList<QRect> boxes;
    if (!window)
        return boxes;
    int hidden = 0;
    for (const AuditItem &record : LayoutAudit::walkWindow(window, hidden)) {
        if (record.opacity < 0.02 || !measured(record))
            continue;
        const QRectF &r = record.sceneRect;
        boxes.append(QRectF(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale).toRect());
    }
    return boxes;
}

// A Qt Quick window on view and the picture it draws; the window may go while the screen is taken again.
using DrawnWindow = QPair<QPointer<QQuickWindow>, QImage>;

QList<DrawnWindow> drawnWindows()
{
    QList<DrawnWindow> drawn;
    const QList<QWindow *> windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (quick && quick->isVisible())
            drawn.append({quick, quick->grabWindow()});
    }
    return drawn;
}

bool anyMissing(const QList<DrawnWindow> &drawn, const ScreenGrab &picture)
{
    return std::any_of(drawn.cbegin(), drawn.cend(), [&picture](const DrawnWindow &window) {
        if (!window.first)
            return false;
        const QImage shown = cropToWindow(picture, window.first);
        return missingFromScreen(window.second, shown) || behindOnScreen(window.first, window.second, shown);
    });
}

// Takes the screen again, the window system's events handled in between, until every window on view
// shows on it or the limit passes.
ScreenGrab grabShownScreen(QWindow *window)
{
    ScreenGrab picture = grabScreen(window);
    if (!picture.screen)
        return picture;
    QList<DrawnWindow> drawn = drawnWindows();
    QElapsedTimer waited;
    waited.start();
    int tries = 1;
    while (anyMissing(drawn, picture) && waited.elapsed() < onScreenLimitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, onScreenPauseMs);
        QThread::msleep(onScreenPauseMs);
        // A window may change again while the events are handled (a page that turns by itself).
        drawn = drawnWindows();
        picture = grabScreen(window);
        ++tries;
    }
    if (tries > 1)
        logInfo("probe") << "screen taken " << tries << " times in " << waited.elapsed()
                         << " ms until the windows showed";
    return picture;
}

QString colourEntry(const QPair<QRgb, int> &entry, int total)
{
    return QStringLiteral("#%1:%2%")
        .arg(entry.first & 0xFFFFFF, 6, 16, QLatin1Char('0'))
        .arg(QString::number(entry.second * 100.0 / total, 'f', 1));
}

} // namespace

// What the window draws is what the screen shows of it wherever the window's own alpha decides the
// colour. Where its part of the screen shows something else, the window system still shows an older
// frame: a page turned or a state flipped since (or a window covers it). That is judged over the whole
// window and over each box the audit measures, so that one small control shown behind is caught too.
// A picture at another scale cannot be compared pixel by pixel and is not judged.
bool behindOnScreen(QQuickWindow *window, const QImage &windowImage, const QImage &screenImage)
{
    if (windowImage.isNull() || screenImage.isNull() || windowImage.size() != screenImage.size())
        return false;
    const QImage drawn = windowImage.convertToFormat(QImage::Format_ARGB32);
    const QImage shown = screenImage.convertToFormat(QImage::Format_RGB32);
    const Difference whole = difference(drawn, shown, drawn.rect());
    if (double(whole.differing) > behindShare * double(whole.compared))
        return true;
    const double scale = window && window->width() > 0 ? double(drawn.width()) / window->width() : 1;
    const QList<QRect> boxes = measuredBoxes(window, scale);
    return std::any_of(boxes.cbegin(), boxes.cend(), [&drawn, &shown](const QRect &box) {
        const Difference inBox = difference(drawn, shown, box);
        return inBox.differing >= boxBehindLeast && double(inBox.differing) > boxBehindShare * double(inBox.compared);
    });
}

void captureStep(const QString &shotsDir, const QString &name, QWindow *window)
{
    const ScreenGrab picture = grabShownScreen(window);
    grabWindow(shotsDir, name, window, picture);
    const QList<QWindow *> windows = QGuiApplication::topLevelWindows();
    for (QWindow *other : windows) {
        if (other == window || !other->isVisible() || !qobject_cast<QQuickWindow *>(other))
            continue;
        const QString label = other->objectName().isEmpty() ? QStringLiteral("window") : other->objectName();
        grabWindow(shotsDir, name + QLatin1Char('-') + label, other, picture);
    }
}

ScreenGrab grabScreen(QWindow *window)
{
    ScreenGrab picture;
    picture.screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (picture.screen)
        picture.image = picture.screen->grabWindow(0).toImage();
    return picture;
}

void grabWindow(const QString &shotsDir, const QString &name, QWindow *window, const ScreenGrab &picture)
{
    // The pictures of the window with a list opened by the audit are kept as the window's own are.
    const AuditShotKeeper keep = [&shotsDir](const QString &shot, const QImage &image) {
        reportImageStats("window", image, imageStats(image));
        writeShot(shotsDir, image, shot, "window");
    };
    auto *quick = qobject_cast<QQuickWindow *>(window);
    QImage windowImage;
    if (quick)
        captureWindowImage(shotsDir, name, quick, windowImage);
    // Only a window on view is audited: a hidden one's items would be measured against whatever the
    // screen shows where it last stood.
    QQuickWindow *shown = quick && quick->isVisible() ? quick : nullptr;
    if (!picture.screen) {
        auditWindow(shown, windowImage, QImage(), name, auditPlan(), keep);
        return;
    }
    QImage screenImage = picture.image;
    if (window && window->isVisible() && !screenImage.isNull())
        screenImage = cropToWindow(picture, window);
    reportImageStats("screen", screenImage, imageStats(screenImage), !window || window->isVisible());
    if (missingFromScreen(windowImage, screenImage)) {
        logWarning("probe") << name << " screen shot failed: the window drew but its part of the screen shows "
                            << "one colour only";
        screenImage = QImage();
    } else if (behindOnScreen(shown, windowImage, screenImage)) {
        logWarning("probe") << name << " screen shot failed: its part of the screen shows another picture than "
                            << "the window draws";
        screenImage = QImage();
    }
    writeShot(shotsDir, screenImage, name, "screen");
    auditWindow(shown, windowImage, screenImage, name, auditPlan(), keep);
}

ImageStats imageStats(const QImage &image)
{
    ImageStats stats;
    if (image.isNull())
        return stats;
    QImage sample = image.convertToFormat(QImage::Format_RGB32);
    if (sample.width() > statsEdge || sample.height() > statsEdge)
        sample = sample.scaled(statsEdge, statsEdge, Qt::KeepAspectRatio, Qt::FastTransformation);
    QHash<QRgb, int> counts;
    double lumaSum = 0;
    for (int y = 0; y < sample.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(sample.constScanLine(y));
        for (int x = 0; x < sample.width(); ++x) {
            const QRgb pixel = row[x];
            ++counts[0xFF000000u | (pixel & channelMask)];
            lumaSum += 0.2126 * qRed(pixel) + 0.7152 * qGreen(pixel) + 0.0722 * qBlue(pixel);
            ++stats.total;
        }
    }
    if (stats.total == 0)
        return stats;
    stats.meanLuma = lumaSum / stats.total;
    std::vector<QPair<QRgb, int>> colours;
    colours.reserve(size_t(counts.size()));
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        colours.emplace_back(it.key(), it.value());
    const auto kept = colours.begin() + std::min<std::ptrdiff_t>(topColours, std::ptrdiff_t(colours.size()));
    std::partial_sort(colours.begin(), kept, colours.end(),
                      [](const QPair<QRgb, int> &a, const QPair<QRgb, int> &b) { return a.second > b.second; });
    stats.top = QList<QPair<QRgb, int>>(colours.begin(), kept);
    const QColor top = QColor::fromRgb(stats.top.first().first);
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (contrastRatio(QColor::fromRgb(it.key()), top) >= drawnRatio)
            stats.standingOut += it.value();
    }
    return stats;
}

void reportImageStats(const char *label, const QImage &image, const ImageStats &stats, bool judged)
{
    if (stats.total == 0) {
        logWarning("probe") << label << " grab produced nothing";
        return;
    }
    QStringList entries;
    for (const QPair<QRgb, int> &entry : stats.top)
        entries << colourEntry(entry, stats.total);
    LogLine line = logInfo("probe");
    line << label << " " << image.width() << "x" << image.height()
         << " meanLuma=" << QString::number(stats.meanLuma, 'f', 1) << " colours=" << entries.join(QLatin1Char(' '));
    if (judged && flat(stats))
        line << " FLAT (one colour dominates: nothing was drawn on top)";
}

void writeShot(const QString &shotsDir, const QImage &image, const QString &name, const char *kind)
{
    if (shotsDir.isEmpty() || image.isNull())
        return;
    const QString path = QDir(shotsDir).filePath(QStringLiteral("%1-%2.png").arg(name, QLatin1String(kind)));
    if (image.save(path))
        logInfo("probe") << "wrote " << path;
    else
        logWarning("probe") << "could not write " << path;
}

const LayoutAudit::Plan &auditPlan()
{
    static const LayoutAudit::Plan plan = parseAuditOptions(QCoreApplication::arguments());
    return plan;
}
