// vymora_pictures FOLDER: draws the tray's pictures into FOLDER as <name>.png and <name>@2x.png at
// twice the size. Every picture is drawn here with QPainter; the groups live in files of their own.
#include "Picture.h"

#include <QGuiApplication>
#include <QImage>

#include <cstdio>

namespace {

bool writePicture(const QString &folder, const Picture &picture, int scale)
{
    const QSize size = picture.size * scale;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size.width() / picture.units.width(), size.height() / picture.units.height());
    picture.draw(painter);
    painter.end();
    const QString path = folder + QLatin1Char('/') + QString::fromLatin1(picture.name) +
                         (scale == 2 ? QStringLiteral("@2x.png") : QStringLiteral(".png"));
    if (image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG"))
        return true;
    std::fprintf(stderr, "vymora_pictures: cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: vymora_pictures FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    bool ok = true;
    for (const auto &group : {iconPictures, galleryPictures, popupPictures, setupPictures, advancedPictures})
        for (const Picture &picture : group())
            for (int scale : {1, 2})
                ok = writePicture(folder, picture, scale) && ok;
    return ok ? 0 : 1;
}
