// The notification-area icon's picture: the outline ring's reach and strength, the pictures at both
// scales, and the tint that follows the taskbar.
#include "tray/ui/TrayIconPicture.h"

#include "tests/tray/ui/support/UiTestSupport.h"
#include "tests/winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

namespace {

// A transparent square with one pixel of colour at its centre.
QImage onePixel(int side, QColor colour)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    image.setPixelColor(side / 2, side / 2, colour);
    return image;
}

TEST(OutlineImage, RingsAPixelWithBlackAtJustOverHalfItsAlpha)
{
    struct Case {
        int radius;
        int sourceAlpha;
        int ringAlpha;
    };
    const Case cases[] = {{1, 255, 129}, {2, 255, 129}, {1, 200, 101}, {1, 1, 0}};
    for (const Case &c : cases) {
        const QImage out = outlineImage(onePixel(7, QColor(255, 0, 0, c.sourceAlpha)), c.radius)
                               .convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 7; ++x) {
                const QColor pixel = out.pixelColor(x, y);
                const bool centre = x == 3 && y == 3;
                const bool inRing = std::abs(x - 3) <= c.radius && std::abs(y - 3) <= c.radius;
                SCOPED_TRACE(testing::Message()
                             << "radius " << c.radius << " alpha " << c.sourceAlpha << " at " << x << "," << y);
                if (centre && c.sourceAlpha == 255) {
                    EXPECT_EQ(pixel, QColor(255, 0, 0));
                } else if (!centre && inRing) {
                    EXPECT_EQ(pixel.alpha(), c.ringAlpha);
                    if (c.ringAlpha) {
                        EXPECT_EQ(pixel.rgb() & 0xffffff, 0u);
                    }
                } else if (!centre) {
                    EXPECT_EQ(pixel.alpha(), 0);
                }
            }
        }
    }
}

// Every pixel that shows, in the one ink the tint gives.
bool drawnIn(const QImage &image, QRgb ink)
{
    const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    int shown = 0;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            const QRgb pixel = plain.pixel(x, y);
            if (qAlpha(pixel) == 0)
                continue;
            ++shown;
            if ((pixel & 0xffffff) != (ink & 0xffffff))
                return false;
        }
    }
    return shown > 0;
}

TEST(TrayIconPicture, EachStatePictureComesAt18And36PixelsTintedToTheTaskbar)
{
    startUiTestProcess();
    ScopedMachine machine; // build 22631: no outline
    for (const char *name : {"ic_tray", "ic_tray_stop", "ic_tray_attn"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(QImage(QStringLiteral(":/%1.png").arg(QLatin1String(name))).size(), QSize(18, 18));
        EXPECT_EQ(QImage(QStringLiteral(":/%1@2x.png").arg(QLatin1String(name))).size(), QSize(36, 36));
        const QIcon dark = renderTrayIcon(QString::fromLatin1(name), true, true);
        const QIcon light = renderTrayIcon(QString::fromLatin1(name), true, false);
        EXPECT_EQ(dark.availableSizes(), QList<QSize>({QSize(18, 18), QSize(36, 36)}));
        for (const QSize &size : dark.availableSizes()) {
            EXPECT_TRUE(drawnIn(dark.pixmap(size).toImage(), qRgb(255, 255, 255))) << size.width();
            EXPECT_TRUE(drawnIn(light.pixmap(size).toImage(), qRgb(0, 0, 0))) << size.width();
        }
    }
    // Drawn as is, the attention picture keeps its own colour.
    EXPECT_FALSE(drawnIn(renderTrayIcon(QStringLiteral("ic_tray_attn"), false, true).pixmap(18, 18).toImage(),
                         qRgb(255, 255, 255)));
    EXPECT_TRUE(renderTrayIcon(QStringLiteral("ic_no_such_picture"), true, true).availableSizes().isEmpty());
}

} // namespace
