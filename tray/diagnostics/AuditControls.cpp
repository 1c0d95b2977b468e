#include "tray/diagnostics/AuditControls.h"

#include "tray/base/TrayLog.h"
#include "tray/ui/Contrast.h"

#include <QHash>
#include <QImage>
#include <QQuickItem>

#include <algorithm>
#include <vector>

namespace {

// How deep into a control its edge is looked for, and how far around it its surroundings, in window
// pixels: a one-pixel border drawn a pixel in from an anti-aliased edge is still found.
constexpr double bandWidth = 3;
constexpr int opaqueAlpha = 250;

enum class Kind { none, checkable, toggle, field, slider };

bool inheritsAny(const QQuickItem *item, std::initializer_list<const char *> classes)
{
    return std::any_of(classes.begin(), classes.end(), [item](const char *name) { return item->inherits(name); });
}

Kind kindOf(const QQuickItem *item)
{
    if (inheritsAny(item, {"QQuickSwitch", "QQuickSwitchDelegate"}))
        return Kind::toggle;
    if (inheritsAny(item, {"QQuickCheckBox", "QQuickRadioButton", "QQuickCheckDelegate", "QQuickRadioDelegate"}))
        return Kind::checkable;
    // A combo box is judged by its frame, as a field is.
    if (inheritsAny(item, {"QQuickTextField", "QQuickComboBox"}))
        return Kind::field;
    if (item->inherits("QQuickSlider"))
        return Kind::slider;
    return Kind::none;
}

// The drawing that shows the control: the box, disc or track of a button, a field's frame; for a
// slider, or where the style draws none, the control itself.
QQuickItem *partOf(QQuickItem *control, Kind kind)
{
    if (kind == Kind::slider)
        return control;
    const char *name = kind == Kind::checkable || kind == Kind::toggle ? "indicator" : "background";
    auto *part = control->property(name).value<QQuickItem *>();
    return part && part->isVisible() && part->width() > 0 && part->height() > 0 ? part : control;
}

// The part's opacity as drawn, the control's own effective opacity included.
double partOpacity(const QQuickItem *part, const QQuickItem *control, double controlOpacity)
{
    double opacity = controlOpacity;
    for (const QQuickItem *item = part; item && item != control; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

bool opaque(QRgb pixel)
{
    return qAlpha(pixel) >= opaqueAlpha;
}

// The colour most opaque pixels of the area show, pixels inside skip left out; false when the area
// is mostly translucent or empty.
bool commonest(const QImage &image, const QRect &area, const QRect &skip, QColor &colour)
{
    QHash<QRgb, int> tally;
    int translucent = 0;
    QRgb best = 0;
    int bestCount = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (skip.contains(x, y))
                continue;
            const QRgb pixel = image.pixel(x, y);
            if (!opaque(pixel)) {
                ++translucent;
                continue;
            }
            const int n = ++tally[pixel];
            if (n > bestCount) {
                best = pixel;
                bestCount = n;
            }
        }
    }
    if (bestCount == 0)
        return false;
    int counted = 0;
    for (int n : tally)
        counted += n;
    if (counted < translucent)
        return false;
    colour = QColor::fromRgb(best);
    return true;
}

struct Ranked {
    double ratio = 1;
    QColor colour;
};

// Of the opaque pixels of the area that pass the filter, the contrast against base that at least
// `enough` of them reach, with a pixel of that contrast; false when fewer than that are opaque.
template <typename Filter>
bool reachedBy(const QImage &image, const QRect &area, const QColor &base, int enough, Filter keep, Ranked &out)
{
    std::vector<std::pair<double, QRgb>> ratios;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (keep(x, y) && opaque(pixel))
                ratios.emplace_back(contrastRatio(QColor::fromRgb(pixel), base), pixel);
        }
    }
    if (enough < 1 || int(ratios.size()) < enough)
        return false;
    const auto nth = ratios.begin() + (enough - 1);
    std::nth_element(ratios.begin(), nth, ratios.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    out.ratio = nth->first;
    out.colour = QColor::fromRgb(nth->second);
    return true;
}

struct Measure {
    QColor outside;
    Ranked edge;
    bool marked = false;
    QColor face;
    Ranked mark;
};

// The control's edge: enough pixels near its rim to draw one whole side of it must stand out from the
// commonest colour around it. Its mark: enough pixels inside it to draw half a side must stand out
// from its face, the commonest colour in there.
bool measure(const QImage &image, double scale, const QRectF &sceneRect, bool wantMark, bool whole, Measure &out)
{
    const QRect area = LayoutAudit::pixelArea(image, sceneRect, scale);
    if (area.width() < 4 || area.height() < 4)
        return false;
    const int side = std::min(area.width(), area.height());
    // A slider's track is a thin line across its room: what it draws must stand out from the room's
    // commonest colour, wherever in the room it lies.
    if (whole) {
        return commonest(image, area, QRect(), out.outside)
            && reachedBy(
                   image, area, out.outside, side, [](int, int) { return true; }, out.edge);
    }
    const int band = std::max(1, qRound(bandWidth * scale));
    const QRect around = area.adjusted(-band, -band, band, band).intersected(image.rect());
    if (!commonest(image, around, area, out.outside))
        return false;
    const QRect inner = area.adjusted(band, band, -band, -band);
    const auto nearRim = [&inner](int x, int y) { return !inner.contains(x, y); };
    if (!reachedBy(image, area, out.outside, side, nearRim, out.edge))
        return false;
    if (!wantMark || inner.width() < 2 || inner.height() < 2 || !commonest(image, inner, QRect(), out.face))
        return true;
    const int half = std::max(3, std::min(inner.width(), inner.height()) / 2);
    out.marked = reachedBy(
        image, inner, out.face, half, [](int, int) { return true; }, out.mark);
    return true;
}

QString ratioText(double ratio)
{
    return QString::number(ratio, 'f', 2);
}

void addShortfall(AuditFindings &findings, const AuditItem &record, const char *what, const Ranked &ranked,
                  const QColor &against)
{
    // A combo box names itself by the choice it shows.
    const char *name = record.item->inherits("QQuickComboBox") ? "displayText" : "text";
    const QString text = record.item->property(name).toString();
    LayoutAudit::addFinding(findings, QStringLiteral("control"),
                            QStringLiteral("%1 (%2) \"%3\" %4 %5 on %6 = %7:1, needs %8:1")
                                .arg(record.path, record.file, text.left(24), QLatin1String(what),
                                     ranked.colour.name(QColor::HexRgb), against.name(QColor::HexRgb),
                                     ratioText(ranked.ratio), QString::number(controlRatio, 'f', 1)));
}

// The face of a push button: the commonest colour inside its drawing, its rim left out, so that the
// words and the edge do not count. False when nothing opaque is measurable there.
bool buttonFace(const QImage &image, double scale, const QRectF &sceneRect, QColor &face)
{
    if (image.isNull())
        return false;
    const int band = std::max(1, qRound(bandWidth * scale));
    const QRect inner =
        LayoutAudit::pixelRect(sceneRect, scale).adjusted(band, band, -band, -band).intersected(image.rect());
    return inner.width() >= 2 && inner.height() >= 2 && commonest(image, inner, QRect(), face);
}

// The window around a push button: the commonest colour of a band outside its drawing.
bool pageAround(const QImage &image, double scale, const QRectF &sceneRect, QColor &page)
{
    const int band = std::max(1, qRound(bandWidth * scale));
    const QRect area = LayoutAudit::pixelRect(sceneRect, scale);
    const QRect around = area.adjusted(-band, -band, band, band).intersected(image.rect());
    return !around.isEmpty() && commonest(image, around, area, page);
}

struct Button {
    const AuditItem *record = nullptr;
    QColor face;
    QColor page; // invalid when the window around it could not be measured
};

// A face's contrast with the window around its button; 1 when the window is unknown.
double prominence(const Button &button)
{
    return button.page.isValid() ? contrastRatio(button.face, button.page) : 1;
}

bool isFacedButton(const AuditItem &record)
{
    const QQuickItem *item = record.item;
    return item->inherits("QQuickButton") && item->isEnabled() && record.opacity >= 0.02
        && !item->property("flat").toBool();
}

// The enabled, unflat buttons of the window whose face could be measured, default ones first.
QList<Button> measuredButtons(const QList<AuditItem> &records, const QImage &window, const QImage &screen,
                              double windowScale, double screenScale)
{
    QList<Button> buttons;
    for (const AuditItem &record : records) {
        if (!isFacedButton(record))
            continue;
        QQuickItem *part = partOf(record.item, Kind::field);
        const QRectF rect = part->mapRectToScene(QRectF(0, 0, part->width(), part->height()));
        Button button{&record, QColor(), QColor()};
        if (buttonFace(screen, screenScale, rect, button.face))
            pageAround(screen, screenScale, rect, button.page);
        else if (buttonFace(window, windowScale, rect, button.face))
            pageAround(window, windowScale, rect, button.page);
        else
            continue;
        if (record.item->property("highlighted").toBool())
            buttons.prepend(button);
        else
            buttons.append(button);
    }
    return buttons;
}

// A default button is told from the others by its face alone (an edge of a pixel, which focus also
// draws, does not do it): its face must stand apart from every other button's, and stand out from the
// window at least as far as theirs do, or it reads as pressed or unavailable beside them.
void checkDefaultButtons(const QList<AuditItem> &records, const QImage &window, const QImage &screen,
                         AuditFindings &findings, double windowScale, double screenScale)
{
    const QList<Button> buttons = measuredButtons(records, window, screen, windowScale, screenScale);
    for (const Button &chosen : buttons) {
        if (!chosen.record->item->property("highlighted").toBool())
            break;
        for (const Button &other : buttons) {
            if (other.record->item->property("highlighted").toBool())
                continue;
            if (prominence(chosen) < prominence(other))
                LayoutAudit::addFinding(
                    findings, QStringLiteral("control"),
                    QStringLiteral("%1 (%2) \"%3\" default face %4 on %5 = %6:1, below \"%7\" face %8 = %9:1")
                        .arg(chosen.record->path, chosen.record->file,
                             chosen.record->item->property("text").toString().left(24), chosen.face.name(QColor::HexRgb),
                             chosen.page.name(QColor::HexRgb), ratioText(prominence(chosen)),
                             other.record->item->property("text").toString().left(24), other.face.name(QColor::HexRgb),
                             ratioText(prominence(other))));
            const double ratio = contrastRatio(chosen.face, other.face);
            if (ratio >= defaultButtonRatio)
                continue;
            LayoutAudit::addFinding(
                findings, QStringLiteral("control"),
                QStringLiteral("%1 (%2) \"%3\" default face %4 beside \"%5\" face %6 = %7:1, needs %8:1")
                    .arg(chosen.record->path, chosen.record->file, chosen.record->item->property("text").toString().left(24),
                         chosen.face.name(QColor::HexRgb), other.record->item->property("text").toString().left(24),
                         other.face.name(QColor::HexRgb), ratioText(ratio), QString::number(defaultButtonRatio, 'f', 1)));
        }
    }
}

} // namespace

void checkControls(const QList<AuditItem> &records, const QImage &windowImage, const QImage &screenImage,
                   AuditFindings &findings, double windowScale, double screenScale)
{
    QImage window;
    QImage screen;
    if (!LayoutAudit::readablePictures(windowImage, screenImage, window, screen))
        return;
    int unmeasured = 0;
    for (const AuditItem &record : records) {
        const Kind kind = kindOf(record.item);
        if (kind == Kind::none || !record.item->isEnabled())
            continue;
        QQuickItem *part = partOf(record.item, kind);
        if (partOpacity(part, record.item, record.opacity) < 0.02)
            continue;
        const QRectF rect = part->mapRectToScene(QRectF(0, 0, part->width(), part->height()));
        const bool wantMark =
            kind == Kind::toggle || (kind == Kind::checkable && record.item->property("checked").toBool());
        Measure measured;
        const bool whole = kind == Kind::slider;
        if (!measure(screen, screenScale, rect, wantMark, whole, measured)
            && !measure(window, windowScale, rect, wantMark, whole, measured)) {
            ++unmeasured;
            continue;
        }
        if (measured.edge.ratio < controlRatio)
            addShortfall(findings, record, "edge", measured.edge, measured.outside);
        if (measured.marked && measured.mark.ratio < controlRatio)
            addShortfall(findings, record, "mark", measured.mark, measured.face);
    }
    if (unmeasured > 0)
        logTrace("audit") << unmeasured << " controls had nothing measurable around them, edges unchecked";
    checkDefaultButtons(records, window, screen, findings, windowScale, screenScale);
}
