// The "glyph" image provider: sizes, tints, missing outlines and pictures.
#include "tray/ui/GlyphProvider.h"
#include "tray/ui/Glyphs.h"

#include "tests/tray/ui/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

class GlyphProviderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { startUiTestProcess(); }

    QImage request(const QString &id, const QSize &requested, QSize *size = nullptr)
    {
        return provider.requestImage(id, size, requested);
    }

    Glyphs::Provider provider;
};

int maxAlpha(const QImage &image)
{
    int most = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            most = qMax(most, qAlpha(image.pixel(x, y)));
    return most;
}

TEST_F(GlyphProviderTest, OutlinesAreSquaresOfTheLargerRequestedSideWithinBounds)
{
    struct Case {
        QSize requested;
        int side;
    };
    const Case cases[] = {{QSize(0, 0), 32}, {QSize(-1, -1), 32}, {QSize(40, 16), 40}, {QSize(16, 40), 40},
                          {QSize(1, 0), 1},  {QSize(512, 1), 512}, {QSize(2000, 2000), 512}};
    for (const Case &c : cases) {
        QSize size;
        const QImage image = request(QStringLiteral("E713/ffffffff"), c.requested, &size);
        EXPECT_EQ(image.size(), QSize(c.side, c.side)) << c.requested.width() << 'x' << c.requested.height();
        EXPECT_EQ(size, image.size());
        EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    }
}

TEST_F(GlyphProviderTest, TheTintFillsTheCoverage)
{
    const QImage white = request(QStringLiteral("E713/ffffffff"), QSize(64, 64));
    const QImage black = request(QStringLiteral("E713"), QSize(64, 64));
    const QImage clear = request(QStringLiteral("E713/00ffffff"), QSize(64, 64));
    const QImage untinted = request(QStringLiteral("E713/nothex"), QSize(64, 64));
    ASSERT_EQ(maxAlpha(white), 255);
    bool whiteOk = true, blackOk = true, sameCoverage = true;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const QRgb w = white.pixel(x, y);
            const QRgb b = black.pixel(x, y);
            whiteOk = whiteOk && qRed(w) == qAlpha(w) && qGreen(w) == qAlpha(w) && qBlue(w) == qAlpha(w);
            blackOk = blackOk && qRed(b) == 0 && qGreen(b) == 0 && qBlue(b) == 0;
            sameCoverage = sameCoverage && qAbs(qAlpha(w) - qAlpha(b)) <= 1 && untinted.pixel(x, y) == b;
        }
    EXPECT_TRUE(whiteOk);
    EXPECT_TRUE(blackOk);
    EXPECT_TRUE(sameCoverage);
    EXPECT_EQ(maxAlpha(clear), 0);
}

TEST_F(GlyphProviderTest, AMissingOutlineOrPictureWarnsAtEveryRequest)
{
    const QString outline = QStringLiteral("no traced outline for U+E000");
    const QString picture = QStringLiteral("no picture called ic_missing");
    const int outlinesBefore = recordsEndingWith(outline);
    const int picturesBefore = recordsEndingWith(picture);
    for (const QSize &requested : {QSize(0, 0), QSize(16, 16), QSize(2000, 2000)}) {
        QSize size(7, 7);
        EXPECT_TRUE(request(QStringLiteral("E000/ffffffff"), requested, &size).isNull());
        EXPECT_EQ(size, QSize(7, 7));
        EXPECT_TRUE(request(QStringLiteral("picture/ic_missing/ff000000"), requested, &size).isNull());
    }
    EXPECT_EQ(recordsEndingWith(outline) - outlinesBefore, 3);
    EXPECT_EQ(recordsEndingWith(picture) - picturesBefore, 3);
    const QStringList records = logRecords();
    EXPECT_TRUE(records.filter(outline).value(0).contains(QStringLiteral("] W glyph ")));
}

TEST_F(GlyphProviderTest, APictureFitsItsBoxAndKeepsItsColoursWithoutATint)
{
    const QImage drawn(QStringLiteral(":/ic_ember.png"));
    ASSERT_FALSE(drawn.isNull());
    QSize size;
    const QImage wide = request(QStringLiteral("picture/ic_ember/zz"), QSize(64, 0), &size);
    EXPECT_EQ(wide.size(), drawn.size().scaled(64, 512, Qt::KeepAspectRatio));
    EXPECT_EQ(size, wide.size());
    const QImage asDrawn = request(QStringLiteral("picture/ic_ember/zz"), QSize());
    EXPECT_EQ(asDrawn.size(), drawn.size());
    EXPECT_EQ(asDrawn, drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    const QImage red = request(QStringLiteral("picture/ic_ember/ffff0000"), QSize());
    bool allRed = true;
    for (int y = 0; y < red.height(); ++y)
        for (int x = 0; x < red.width(); ++x)
            allRed = allRed && qGreen(red.pixel(x, y)) == 0 && qRed(red.pixel(x, y)) == qAlpha(red.pixel(x, y));
    EXPECT_TRUE(allRed);
    EXPECT_EQ(maxAlpha(red), maxAlpha(asDrawn));
}

TEST_F(GlyphProviderTest, UrlsOfPicturesCarryTheTintUnescaped)
{
    EXPECT_EQ(Glyphs::tintedSource(QStringLiteral("ic_gear"), QColor(255, 255, 255)),
              QStringLiteral("image://glyph/picture/ic_gear/ffffffff"));
    EXPECT_EQ(Glyphs::tintedSource(QStringLiteral("a b/c"), QColor(0, 0x80, 0, 0x40)),
              QStringLiteral("image://glyph/picture/a b/c/40008000"));
    EXPECT_TRUE(Glyphs::tintedSource(QString(), Qt::white).isEmpty());
    EXPECT_EQ(Glyphs::glyphCode(0xE713), QStringLiteral("E713"));
    EXPECT_EQ(Glyphs::glyphCode(0x41), QStringLiteral("0041"));
    EXPECT_EQ(Glyphs::glyphCode(0x1F600), QStringLiteral("1F600"));
}

} // namespace
