// The pictures of the component library and its gallery: the brand mark, the connection card's
// illustration, the ZT-4 answer, and the zoom presets with their outline, hairline and section mark.
// White on a dark skin, like the glyphs, except the outline, which is the skin's accent.
#include "Picture.h"

#include <QLinearGradient>
#include <QPainterPath>

namespace {

const QColor accentInk(0, 122, 255);

// Two interlocking arcs: the brand's mark, drawn on a 32-unit grid.
void drawBrand(QPainter &p)
{
    p.setPen(line(3.2));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(3, 6, 16, 20), 40 * 16, 280 * 16);
    p.drawArc(QRectF(13, 6, 16, 20), 220 * 16, 280 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QPointF(16, 16), 2.4, 2.4);
}

// A tablet on its stand with the computer's signal reaching it: the card's line drawing, 64 x 65.
void drawSorvanta(QPainter &p)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(line(2.2));
    p.drawRoundedRect(QRectF(10, 20, 44, 32), 4, 4);
    p.setPen(line(1.2));
    p.drawRoundedRect(QRectF(14.5, 24.5, 35, 23), 1.5, 1.5);
    p.setPen(line(2.2));
    p.drawLine(QPointF(24, 52), QPointF(20, 60));
    p.drawLine(QPointF(40, 52), QPointF(44, 60));
    p.drawLine(QPointF(16, 60.5), QPointF(48, 60.5));
    for (int i = 0; i < 3; ++i) {
        const double r = 4 + 4.5 * i;
        p.drawArc(QRectF(32 - r, 13 - r, 2 * r, 2 * r), 50 * 16, 80 * 16);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QPointF(32, 13), 1.8, 1.8);
}

// The ZT-4 itself, upright, for the answer that suits the tablet best.
void drawZt4(QPainter &p)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(line(2.2));
    p.drawRoundedRect(QRectF(8, 3.5, 16, 25), 3, 3);
    p.setPen(line(1.2));
    p.drawLine(QPointF(13.5, 24.5), QPointF(18.5, 24.5));
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(11, 7, 10, 14), 1, 1);
}

// A magnifier: the mark beside the zoom section's second line, 14 x 12.
void drawZoomMark(QPainter &p)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(line(1.4));
    p.drawEllipse(QPointF(5.5, 5), 3.8, 3.8);
    p.drawLine(QPointF(8.3, 7.8), QPointF(11.5, 11));
    p.drawLine(QPointF(12, 3), QPointF(13.2, 3));
}

// A page of text at one of the four sizes: fewer, heavier lines for larger text. 57-unit grid, the
// text kept inside the 45-unit swatch it sits on.
void drawPage(QPainter &p, int level)
{
    const double weight = 2.0 + level;
    const int lines = 5 - level;
    const double gap = 3.0;
    const double block = lines * weight + (lines - 1) * gap;
    double y = 28.5 - block / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    for (int i = 0; i < lines; ++i) {
        const double width = i % 2 == 0 ? 29 : 20;
        p.drawRoundedRect(QRectF(14, y, width, weight), weight / 2, weight / 2);
        y += weight + gap;
    }
}

// The ring shown round a chosen or pointed-at preset: just outside the 45-unit swatch.
void drawZoomBorder(QPainter &p)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(accentInk, 2.5));
    p.drawRoundedRect(QRectF(4.25, 4.25, 48.5, 48.5), 8, 8);
}

// The hairline that stands in for a missing caption: bright in the middle, fading at both ends.
void drawSwoosh(QPainter &p)
{
    QLinearGradient fade(0, 0, 55, 0);
    fade.setColorAt(0, QColor(255, 255, 255, 0));
    fade.setColorAt(0.5, QColor(255, 255, 255, 150));
    fade.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(QRectF(0, 0, 55, 1), fade);
}

} // namespace

std::vector<Picture> galleryPictures()
{
    const QSizeF grid(32, 32);
    const QSize glyph(32, 32);
    const QSizeF preset(57, 57);
    const QSize presetSize(57, 57);
    return {
        {"ic_brand", drawBrand, glyph, grid},
        {"ic_sorvanta", drawSorvanta, QSize(64, 65), QSizeF(64, 65)},
        {"ic_zt4", drawZt4, glyph, grid},
        {"ic_zoom", drawZoomMark, QSize(14, 12), QSizeF(14, 12)},
        {"ic_zoom0", [](QPainter &p) { drawPage(p, 0); }, presetSize, preset},
        {"ic_zoom1", [](QPainter &p) { drawPage(p, 1); }, presetSize, preset},
        {"ic_zoom2", [](QPainter &p) { drawPage(p, 2); }, presetSize, preset},
        {"ic_zoom3", [](QPainter &p) { drawPage(p, 3); }, presetSize, preset},
        {"ic_zoom_border", drawZoomBorder, presetSize, preset},
        {"ic_swoosh", drawSwoosh, QSize(55, 1), QSizeF(55, 1)},
    };
}
