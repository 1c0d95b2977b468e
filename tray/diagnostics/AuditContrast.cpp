#include "tray/diagnostics/AuditContrast.h"

#include "tray/base/TrayLog.h"

#include <QFont>
#include <QHash>
#include <QImage>
#include <QQuickItem>

#include <algorithm>
#include <cmath>

namespace {

constexpr double BodyNeed = readableRatio;
constexpr double LargeNeed = 3.0;

bool hasProperty(const QObject *object, const char *name)
{
    return object->metaObject()->indexOfProperty(name) >= 0;
}

QString roleOf(const QQuickItem *item)
{
    return hasProperty(item, "role") ? item->property("role").toString() : QString();
}

// Large text (24 px, or 18.66 px at weight 600 and above) and tertiary labels may be paler.
double neededRatio(const QQuickItem *item, const QString &role)
{
    if (hasProperty(item, "font")) {
        const QFont font = item->property("font").value<QFont>();
        const double size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96 / 72;
        if (size >= 24 || (font.weight() >= 600 && size >= 18.66))
            return LargeNeed;
    }
    return role == QLatin1String("textTertiary") ? LargeNeed : BodyNeed;
}

// The text colour as drawn: its own alpha and the item's opacity let the background through.
QColor blend(const QColor &text, const QColor &background, double opacity)
{
    const double a = std::clamp(text.alphaF() * opacity, 0.0, 1.0);
    return QColor::fromRgbF(float(text.redF() * a + background.redF() * (1 - a)),
                            float(text.greenF() * a + background.greenF() * (1 - a)),
                            float(text.blueF() * a + background.blueF() * (1 - a)));
}

bool findBackground(const AuditItem &record, const QColor &text, const QImage &windowImage, const QImage &screenImage,
                    double windowScale, double screenScale, QColor &background)
{
    return sampleBackground(screenImage, record.sceneRect, text, background, screenScale)
        || sampleBackground(windowImage, record.sceneRect, text, background, windowScale);
}

bool isInk(QRgb pixel, const QColor &text)
{
    return std::abs(qRed(pixel) - text.red()) < 40 && std::abs(qGreen(pixel) - text.green()) < 40
        && std::abs(qBlue(pixel) - text.blue()) < 40;
}

// The most frequent colour of the tally; a tie goes to the colour met first.
QRgb commonest(const QList<QRgb> &order, const QHash<QRgb, int> &tally, int &count)
{
    QRgb best = 0;
    count = 0;
    for (QRgb colour : order) {
        const int n = tally.value(colour);
        if (n > count) {
            best = colour;
            count = n;
        }
    }
    return best;
}

} // namespace

void checkContrast(const QList<AuditItem> &records, const QImage &windowImage, const QImage &screenImage,
                   AuditFindings &findings, double windowScale, double screenScale)
{
    QImage window;
    QImage screen;
    if (!LayoutAudit::readablePictures(windowImage, screenImage, window, screen))
        return;
    int unreadable = 0;
    for (const AuditItem &record : records) {
        if (record.text.isEmpty() || record.opacity < 0.02 || !hasProperty(record.item, "color"))
            continue;
        const QColor text = record.item->property("color").value<QColor>();
        const QString role = roleOf(record.item);
        if (!text.isValid() || role == QLatin1String("textDisabled") || !record.item->isEnabled())
            continue;
        QColor background;
        if (!findBackground(record, text, window, screen, windowScale, screenScale, background)) {
            ++unreadable;
            continue;
        }
        const QColor drawn = blend(text, background, record.opacity);
        const double ratio = contrastRatio(drawn, background);
        const double need = neededRatio(record.item, role);
        if (ratio >= need)
            continue;
        LayoutAudit::addFinding(findings, QStringLiteral("contrast"),
                                QStringLiteral("%1 (%2) \"%3\" %4 on %5 = %6:1, needs %7:1")
                                    .arg(record.path, record.file, record.text.left(24), drawn.name(QColor::HexArgb),
                                         background.name(QColor::HexRgb), QString::number(ratio, 'f', 2),
                                         QString::number(need, 'f', 1)));
    }
    if (unreadable > 0)
        logTrace("audit") << unreadable << " labels had nothing readable behind them, contrast unchecked";
}

bool sampleBackground(const QImage &image, const QRectF &sceneRect, const QColor &text, QColor &background,
                      double scale)
{
    const QRect area = LayoutAudit::pixelArea(image, sceneRect, scale);
    if (area.width() < 2 || area.height() < 2)
        return false;
    const QImage pixels =
        image.format() == QImage::Format_ARGB32 ? image : image.convertToFormat(QImage::Format_ARGB32);
    QHash<QRgb, int> tally;
    QList<QRgb> order;
    QHash<QRgb, int> inkTally;
    QList<QRgb> inkOrder;
    int counted = 0;
    int translucent = 0;
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = pixels.pixel(x, y);
            ++counted;
            if (qAlpha(pixel) < 250) {
                ++translucent;
                continue;
            }
            const QRgb colour = pixel | 0xff000000u;
            const bool close = isInk(pixel, text);
            ink += close ? 1 : 0;
            // The text's own colour says nothing of the face it is drawn on.
            if (close && colour == (text.rgb() | 0xff000000u))
                continue;
            QHash<QRgb, int> &into = close ? inkTally : tally;
            int &n = into[colour];
            if (n++ == 0)
                (close ? inkOrder : order).append(colour);
        }
    }
    if (counted == 0 || counted < 2 * translucent)
        return false;
    int count = 0;
    const QRgb best = commonest(order, tally, count);
    if (count > 0 && count * 20 >= counted) {
        background = QColor::fromRgb(best);
        return true;
    }
    // Nearly every pixel close to the text colour: the text sits on a face of almost its own colour,
    // which is the least readable background of all, not an unreadable picture.
    if (ink * 20 < counted * 19)
        return false;
    const QRgb face = commonest(inkOrder, inkTally, count);
    background = count > 0 ? QColor::fromRgb(face) : QColor::fromRgb(text.rgb());
    return true;
}
