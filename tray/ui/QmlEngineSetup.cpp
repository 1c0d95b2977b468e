#include "tray/ui/QmlEngineSetup.h"

#include "tray/app/TrayLog.h"

#include <QImage>
#include <QQmlEngine>
#include <QQmlFileSelector>
#include <QQuickImageProvider>

namespace {

// No glyphs exist yet: every request gets a transparent square of the asked size.
class BlankGlyphs : public QQuickImageProvider
{
public:
    BlankGlyphs() : QQuickImageProvider(QQuickImageProvider::Image) {}

    QImage requestImage(const QString &, QSize *size, const QSize &requestedSize) override
    {
        const QSize side = requestedSize.isValid() ? requestedSize : QSize(16, 16);
        if (size)
            *size = side;
        QImage image(side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        return image;
    }
};

} // namespace

void installSkinSelector(QQmlEngine &engine, const QString &skinName)
{
    auto *selector = new QQmlFileSelector(&engine, &engine);
    selector->setExtraSelectors({skinName});
    logInfo("skin") << "file selector +" << skinName;
}

void registerGlyphProvider(QQmlEngine &engine)
{
    engine.addImageProvider(QStringLiteral("glyph"), new BlankGlyphs);
}
