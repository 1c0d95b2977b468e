// The contact sheet of every outline through the provider (16, 20 and 40 pixels, white on the dark
// page and black on the light one) and of the "mac" pictures, as drawn and tinted. The sheet is kept
// in the build folder for review and compared with its reference; VYMORA_UPDATE_PICTURES=1 rewrites
// the reference.
#include "tray/ui/GlyphProvider.h"

#include "tests/tray/ui/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

constexpr int cell = 48;
const int sides[] = {16, 20, 40};
const char *const pictures[] = {"ic_gear", "ic_screen", "ic_mirror", "ic_extend", "ic_sun", "ic_ember", "ic_close"};

QStringList outlineCodes()
{
    QStringList codes;
    QDirIterator it(QStringLiteral(":/glyph"));
    while (it.hasNext())
        codes << QFileInfo(it.next()).completeBaseName();
    codes.sort();
    return codes;
}

void drawCentred(QPainter &painter, int column, int row, const QImage &image)
{
    painter.drawImage(column * cell + (cell - image.width()) / 2, row * cell + (cell - image.height()) / 2, image);
}

QImage contactSheet(const QStringList &codes)
{
    Glyphs::Provider provider;
    const int rows = 2 * int(std::size(sides)) + 3;
    QImage sheet(codes.size() * cell, rows * cell, QImage::Format_ARGB32);
    sheet.fill(QColor(0x20, 0x20, 0x20));
    QPainter painter(&sheet);
    painter.fillRect(0, int(std::size(sides)) * cell, sheet.width(), int(std::size(sides)) * cell, QColor(0xF3, 0xF3, 0xF3));
    for (int column = 0; column < codes.size(); ++column) {
        for (int i = 0; i < int(std::size(sides)); ++i) {
            const QSize side(sides[i], sides[i]);
            drawCentred(painter, column, i, provider.requestImage(codes[column] + QStringLiteral("/ffffffff"), nullptr, side));
            drawCentred(painter, column, int(std::size(sides)) + i,
                        provider.requestImage(codes[column] + QStringLiteral("/ff000000"), nullptr, side));
        }
    }
    const int pictureRow = 2 * int(std::size(sides));
    painter.fillRect(0, (pictureRow + 2) * cell, sheet.width(), cell, QColor(0xF3, 0xF3, 0xF3));
    for (int i = 0; i < int(std::size(pictures)); ++i) {
        const QString name = QString::fromLatin1(pictures[i]);
        drawCentred(painter, 2 * i, pictureRow, provider.requestImage(QStringLiteral("picture/") + name, nullptr, QSize()));
        drawCentred(painter, 2 * i + 1, pictureRow, provider.requestImage(QStringLiteral("picture/%1/ff60cdff").arg(name), nullptr, QSize(20, 20)));
        drawCentred(painter, 2 * i, pictureRow + 1, provider.requestImage(QStringLiteral("picture/%1/ffffffff").arg(name), nullptr, QSize(26, 26)));
        drawCentred(painter, 2 * i, pictureRow + 2, provider.requestImage(QStringLiteral("picture/%1/ff000000").arg(name), nullptr, QSize(26, 26)));
    }
    painter.end();
    return sheet;
}

// Every channel within 6 on at least 99.5 % of the pixels.
bool closeEnough(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return false;
    qint64 off = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            off += (qAbs(qRed(p) - qRed(q)) > 6 || qAbs(qGreen(p) - qGreen(q)) > 6 || qAbs(qBlue(p) - qBlue(q)) > 6 ||
                    qAbs(qAlpha(p) - qAlpha(q)) > 6)
                       ? 1
                       : 0;
        }
    return off * 1000 <= qint64(a.width()) * a.height() * 5;
}

// True when the outline leaves a clear margin of its square, so nothing is cut at the edges.
bool clearOfEdges(const QImage &image)
{
    const int last = image.width() - 1;
    for (int i = 0; i <= last; ++i)
        if (qAlpha(image.pixel(i, 0)) || qAlpha(image.pixel(i, last)) || qAlpha(image.pixel(0, i)) ||
            qAlpha(image.pixel(last, i)))
            return false;
    return true;
}

TEST(GlyphSheet, TwentyThreeOutlinesClearOfTheirEdges)
{
    startUiTestProcess();
    const QStringList codes = outlineCodes();
    EXPECT_EQ(codes.size(), 23);
    Glyphs::Provider provider;
    for (const QString &code : codes) {
        for (int side : {16, 20, 40, 512}) {
            const QImage outline = provider.requestImage(code + QStringLiteral("/ff000000"), nullptr, QSize(side, side));
            EXPECT_TRUE(clearOfEdges(outline)) << qPrintable(code) << ' ' << side;
        }
    }
}

TEST(GlyphSheet, MatchesItsReference)
{
    startUiTestProcess();
    const QImage sheet = contactSheet(outlineCodes());
    QDir().mkpath(QFileInfo(QStringLiteral(SHEET_OUTPUT)).path());
    ASSERT_TRUE(sheet.save(QStringLiteral(SHEET_OUTPUT)));
    std::printf("contact sheet for review: %s\n", SHEET_OUTPUT);
    if (qEnvironmentVariableIntValue("VYMORA_UPDATE_PICTURES")) {
        QDir().mkpath(QFileInfo(QStringLiteral(SHEET_REFERENCE)).path());
        ASSERT_TRUE(sheet.save(QStringLiteral(SHEET_REFERENCE)));
    }
    const QImage reference(QStringLiteral(SHEET_REFERENCE));
    ASSERT_FALSE(reference.isNull()) << "no reference at " << SHEET_REFERENCE;
    EXPECT_TRUE(closeEnough(sheet, reference.convertToFormat(QImage::Format_ARGB32)));
}

} // namespace
