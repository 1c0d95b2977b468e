#include "tray/ui/GlyphProvider.h"

#include "tray/base/TrayLog.h"
#include "tray/ui/Glyphs.h"

#include <QPainter>
#include <QSvgRenderer>

namespace Glyphs {

namespace {

constexpr int defaultSide = 32;
constexpr int largestSide = 512;

int squareSide(const QSize &requestedSize)
{
    const int side = qMax(requestedSize.width(), requestedSize.height());
    if (side <= 0)
        return defaultSide;
    return qBound(1, side, largestSide);
}

QImage renderOutline(const QString &code, const QString &tint, QSize *size, const QSize &requestedSize)
{
    QSvgRenderer renderer(QStringLiteral(":/glyph/") + code + QStringLiteral(".svg"));
    if (!renderer.isValid()) {
        logWarning("glyph") << "no traced outline for U+" << code;
        return QImage();
    }
    const int side = squareSide(requestedSize);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, side, side));
    painter.end();
    applyTint(image, tint);
    if (size)
        *size = QSize(side, side);
    return image;
}

} // namespace

Provider::Provider() : QQuickImageProvider(QQuickImageProvider::Image) {}

Provider::~Provider() = default;

QImage Provider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QStringList fields = id.split(QLatin1Char('/'));
    const QString head = fields.value(0);
    if (head == QLatin1String("picture"))
        return loadPicture(fields.value(1), fields.value(2), size, requestedSize);
    return renderOutline(head, fields.value(1), size, requestedSize);
}

} // namespace Glyphs
