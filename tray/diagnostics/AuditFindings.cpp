#include "tray/diagnostics/AuditFindings.h"

#include <QImage>

namespace LayoutAudit {

bool readablePictures(const QImage &windowImage, const QImage &screenImage, QImage &window, QImage &screen)
{
    if (windowImage.isNull() && screenImage.isNull())
        return false;
    window = windowImage.isNull() ? QImage() : windowImage.convertToFormat(QImage::Format_ARGB32);
    screen = screenImage.isNull() ? QImage() : screenImage.convertToFormat(QImage::Format_ARGB32);
    return true;
}

QRect pixelRect(const QRectF &sceneRect, double scale)
{
    return QRectF(sceneRect.x() * scale, sceneRect.y() * scale, sceneRect.width() * scale,
                  sceneRect.height() * scale)
        .toRect();
}

QRect pixelArea(const QImage &image, const QRectF &sceneRect, double scale)
{
    if (image.isNull())
        return QRect();
    return pixelRect(sceneRect, scale).intersected(image.rect());
}

void addFinding(AuditFindings &findings, const QString &kind, const QString &message)
{
    AuditGroup &group = findings[kind];
    ++group.count;
    if (group.samples.size() < MaxSamples)
        group.samples.append(message);
}

} // namespace LayoutAudit
