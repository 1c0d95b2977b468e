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

void addFinding(AuditFindings &findings, const QString &kind, const QString &message)
{
    AuditGroup &group = findings[kind];
    ++group.count;
    if (group.samples.size() < MaxSamples)
        group.samples.append(message);
}

} // namespace LayoutAudit
