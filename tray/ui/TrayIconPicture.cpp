#include "tray/ui/TrayIconPicture.h"

#include "common/windows/WindowsBuild.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace {

constexpr uint32_t FirstBuildWithFixedTaskbar = 10240;
// The ring's alpha is this share of the largest alpha beneath it, in 255ths: a little above half.
constexpr int RingShare = 129;

QImage tinted(const QImage &picture, bool dark)
{
    QImage image = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), dark ? Qt::white : Qt::black);
    return image;
}

int largestAlphaAround(const QImage &image, int x, int y, int radius)
{
    int largest = 0;
    for (int sy = std::max(0, y - radius); sy <= std::min(image.height() - 1, y + radius); ++sy) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(sy));
        for (int sx = std::max(0, x - radius); sx <= std::min(image.width() - 1, x + radius); ++sx) {
            largest = std::max(largest, qAlpha(row[sx]));
            if (largest == 255)
                return largest;
        }
    }
    return largest;
}

} // namespace

QImage outlineImage(const QImage &image, int radius)
{
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    QImage ring(source.size(), QImage::Format_ARGB32);
    ring.fill(Qt::transparent);
    for (int y = 0; y < source.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(ring.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            const int alpha = largestAlphaAround(source, x, y, radius);
            if (alpha != 0)
                row[x] = qRgba(0, 0, 0, alpha * RingShare / 255);
        }
    }
    QImage result = ring.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    painter.drawImage(0, 0, source);
    return result;
}

QIcon renderTrayIcon(const QString &name, bool tint, bool dark)
{
    QIcon icon;
    const bool outlined = Vymora::windowsBuildNumber() < FirstBuildWithFixedTaskbar;
    for (const QString &suffix : {QString(), QStringLiteral("@2x")}) {
        const QPixmap pixmap(QStringLiteral(":/%1%2.png").arg(name, suffix));
        if (pixmap.isNull())
            continue;
        QImage image = pixmap.toImage();
        if (tint)
            image = tinted(image, dark);
        if (outlined)
            image = outlineImage(image.convertToFormat(QImage::Format_ARGB32), suffix.isEmpty() ? 1 : 2);
        icon.addPixmap(QPixmap::fromImage(image), QIcon::Normal, QIcon::Off);
    }
    return icon;
}
