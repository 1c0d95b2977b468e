#pragma once
// Icons by meaning: whether the icon font draws a codepoint or the outline carried in the resources
// must stand in, the image URLs the "glyph" provider serves, and the "icons" figures of the skin
// report. Everything here but loadPicture runs on the GUI thread only: the caches have no lock.
#include <QColor>
#include <QImage>
#include <QRawFont>
#include <QSize>
#include <QString>
#include <QStringList>

namespace Glyphs {

// The provider's name in image URLs.
inline const QString providerName = QStringLiteral("glyph");

// The outline URL of codepoint in tint, or empty when the font draws it, no outline exists, or fonts
// is empty (a skin of pictures).
QString glyphUrl(const QStringList &fonts, uint32_t codepoint, const QColor &tint);
// The URL of the picture ":/<name>.png" filled in tint; empty for an empty name.
QString tintedSource(const QString &name, const QColor &tint);
// "mode=... font=... codepoints=... unavailable=... traced=... tofu=...", or "pictures".
QString reportGlyphs(const QStringList &fonts, const QList<uint32_t> &codepoints);

// The raw font of family; invalid when the system would substitute another. Cached per family.
QRawFont loadIconFont(const QString &family);
// The first family of fonts that draws codepoint, or empty. Cached per codepoint: the first list
// asked about a codepoint fixes the answer.
QString iconFontFor(const QStringList &fonts, uint32_t codepoint);
// Upper-case hexadecimal, at least four digits ("E713").
QString glyphCode(uint32_t codepoint);
// Fills every covered pixel of a premultiplied image with tint (aarrggbb), its coverage kept as
// alpha; nothing when the text does not parse as hexadecimal. Safe on any thread.
void applyTint(QImage &image, const QString &tint);
// The picture ":/<name>.png" fitted into the requested box and filled in tint (aarrggbb) when that
// parses; null with a Warning when there is no such picture. Safe on any thread.
QImage loadPicture(const QString &name, const QString &tint, QSize *size, const QSize &requestedSize);

} // namespace Glyphs
