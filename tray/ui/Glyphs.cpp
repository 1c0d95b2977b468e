#include "tray/ui/Glyphs.h"

#include "tray/base/TrayLog.h"
#include "tray/ui/IconMode.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>

namespace Glyphs {

namespace {

// A box side the caller did not ask for counts as the largest side an image may have.
constexpr int unaskedSide = 512;

QHash<QString, QRawFont> &rawFontCache()
{
    static QHash<QString, QRawFont> cache;
    return cache;
}

QHash<uint32_t, QString> &familyCache()
{
    static QHash<uint32_t, QString> cache;
    return cache;
}

QString tintText(const QColor &tint)
{
    return tint.name(QColor::HexArgb).mid(1);
}

QString outlinePath(uint32_t codepoint)
{
    return QStringLiteral(":/glyph/") + glyphCode(codepoint) + QStringLiteral(".svg");
}

const char *modeWord()
{
    switch (iconMode()) {
    case IconMode::Font:
        return "font";
    case IconMode::Traced:
        return "traced";
    default:
        return "auto";
    }
}

const QStringList &lookupList(const QStringList &fonts)
{
    return forcedIconFonts().isEmpty() ? fonts : forcedIconFonts();
}

QString fontText(const QStringList &list)
{
    QStringList available;
    for (const QString &family : list)
        if (loadIconFont(family).isValid())
            available << family;
    if (!available.isEmpty())
        return available.join(QLatin1Char('/'));
    return QStringLiteral("none of %1").arg(list.join(QLatin1Char('/')));
}

QSize fittingBox(const QSize &requestedSize)
{
    const int width = requestedSize.width() > 0 ? requestedSize.width() : unaskedSide;
    const int height = requestedSize.height() > 0 ? requestedSize.height() : unaskedSide;
    return QSize(width, height);
}

} // namespace

QString glyphUrl(const QStringList &fonts, uint32_t codepoint, const QColor &tint)
{
    if (fonts.isEmpty())
        return QString();
    const QStringList &list = lookupList(fonts);
    if (iconMode() != IconMode::Traced && !iconFontFor(list, codepoint).isEmpty())
        return QString();
    if (!QFile::exists(outlinePath(codepoint)))
        return QString();
    return QStringLiteral("image://%1/%2/%3").arg(providerName, glyphCode(codepoint), tintText(tint));
}

QString tintedSource(const QString &name, const QColor &tint)
{
    if (name.isEmpty())
        return QString();
    return QStringLiteral("image://%1/%2/%3/%4").arg(providerName, QStringLiteral("picture"), name, tintText(tint));
}

QString reportGlyphs(const QStringList &fonts, const QList<uint32_t> &codepoints)
{
    if (fonts.isEmpty())
        return QStringLiteral("pictures");
    const QStringList &list = lookupList(fonts);
    int unavailable = 0;
    int traced = 0;
    int tofu = 0;
    for (uint32_t codepoint : codepoints) {
        const bool drawn = !iconFontFor(list, codepoint).isEmpty();
        const bool outlined = !glyphUrl(fonts, codepoint, Qt::black).isEmpty();
        unavailable += drawn ? 0 : 1;
        traced += outlined ? 1 : 0;
        tofu += (!drawn && !outlined) ? 1 : 0;
    }
    return QStringLiteral("mode=%1 font=%2 codepoints=%3 unavailable=%4 traced=%5 tofu=%6")
        .arg(QLatin1String(modeWord()), fontText(list))
        .arg(codepoints.size())
        .arg(unavailable)
        .arg(traced)
        .arg(tofu);
}

QRawFont loadIconFont(const QString &family)
{
    auto cached = rawFontCache().constFind(family);
    if (cached != rawFontCache().constEnd())
        return *cached;
    QFont font(family);
    // Without this the font database hands back whatever font it would substitute.
    font.setStyleStrategy(QFont::NoFontMerging);
    QRawFont raw = QRawFont::fromFont(font, QFontDatabase::Any);
    if (raw.familyName().compare(family, Qt::CaseInsensitive) != 0)
        raw = QRawFont();
    rawFontCache().insert(family, raw);
    return raw;
}

QString iconFontFor(const QStringList &fonts, uint32_t codepoint)
{
    auto cached = familyCache().constFind(codepoint);
    if (cached != familyCache().constEnd())
        return *cached;
    QString answer;
    for (const QString &family : fonts) {
        const QRawFont raw = loadIconFont(family);
        if (raw.isValid() && raw.supportsCharacter(codepoint)) {
            answer = family;
            break;
        }
    }
    familyCache().insert(codepoint, answer);
    return answer;
}

QString glyphCode(uint32_t codepoint)
{
    return QStringLiteral("%1").arg(codepoint, 4, 16, QLatin1Char('0')).toUpper();
}

void applyTint(QImage &image, const QString &tint)
{
    bool parsed = false;
    const QRgb argb = tint.toUInt(&parsed, 16);
    if (!parsed)
        return;
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), QColor::fromRgba(argb));
}

QImage loadPicture(const QString &name, const QString &tint, QSize *size, const QSize &requestedSize)
{
    QImage picture(QLatin1Char(':') + name + QStringLiteral(".png"));
    if (picture.isNull()) {
        logWarning("glyph") << "no picture called " << name;
        return QImage();
    }
    if (requestedSize.width() > 0 || requestedSize.height() > 0)
        picture = picture.scaled(fittingBox(requestedSize), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    applyTint(picture, tint);
    if (size)
        *size = picture.size();
    return picture;
}

} // namespace Glyphs
