// The glyph-sized pictures of the tray's windows and the notification-area icons: 32 pixels square, 18
// for the icons, all drawn on a 32-unit grid in white (the "mac" skin is always dark; the icons are
// tinted to the taskbar) unless a meaning has a colour of its own.
#include "Picture.h"

#include <QPainterPath>
#include <QtMath>

namespace {

const QColor emberInk(255, 150, 60);

// The teeth are merged into the disc with united, because a path fills by the odd-even rule and
// plain overlaps would come out as holes.
void drawGear(QPainter &p)
{
    QPainterPath body;
    body.addEllipse(QPointF(16, 16), 9.5, 9.5);
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth;
        tooth.addRoundedRect(QRectF(-2.6, -14, 5.2, 8), 1, 1);
        // Each tooth is laid out round the origin, from 6 to 14 units above it, then turned and
        // only then moved to the centre. The inner 3.5 units lie inside the 9.5 disc, and the half
        // step of 22.5 degrees puts a gap, not a tooth, at the top.
        body = body.united(QTransform().translate(16, 16).rotate(45 * i + 22.5).map(tooth));
    }
    QPainterPath hole;
    hole.addEllipse(QPointF(16, 16), 4, 4);
    p.fillPath(body.subtracted(hole), ink);
}

// Sets no brush, so the ring stays open only because each picture gets a fresh painter.
void drawClose(QPainter &p)
{
    p.setPen(line(2.2));
    p.drawEllipse(QPointF(16, 16), 12.5, 12.5);
    p.drawLine(QPointF(11.5, 11.5), QPointF(20.5, 20.5));
    p.drawLine(QPointF(20.5, 11.5), QPointF(11.5, 20.5));
}

void drawSun(QPainter &p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QPointF(16, 16), 6, 6);
    p.setPen(line(2.4));
    for (int i = 0; i < 8; ++i) {
        const double a = qDegreesToRadians(45.0 * i);
        // A ray runs from radius 9.5 to 13.5: the first goes from (25.5, 16) to (29.5, 16), and
        // its round cap ends at 30.7, still inside the grid.
        p.drawLine(QPointF(16 + 9.5 * qCos(a), 16 + 9.5 * qSin(a)), QPointF(16 + 13.5 * qCos(a), 16 + 13.5 * qSin(a)));
    }
}

void drawEmber(QPainter &p)
{
    QPainterPath flame;
    flame.moveTo(16, 2.5);
    flame.cubicTo(19, 8, 26, 12, 26, 19.5);
    flame.cubicTo(26, 25.5, 21.5, 29.5, 16, 29.5);
    flame.cubicTo(10.5, 29.5, 6, 25.5, 6, 19.5);
    flame.cubicTo(6, 14.5, 10, 11.5, 11, 7.5);
    flame.cubicTo(13, 10, 13.5, 12, 13.5, 14);
    flame.cubicTo(15, 11, 16.5, 7, 16, 2.5);
    QPainterPath core;
    core.moveTo(16, 15);
    core.cubicTo(18, 18.5, 21, 20.5, 21, 23.5);
    core.cubicTo(21, 26.5, 18.8, 28, 16, 28);
    core.cubicTo(13.2, 28, 11, 26.5, 11, 23.5);
    core.cubicTo(11, 20.5, 14, 18.5, 16, 15);
    p.fillPath(flame.subtracted(core), emberInk);
}

// Leaves its pen and an empty brush set on the painter, so a caller that goes on drawing must set
// its own.
void drawMonitor(QPainter &p, const QRectF &screen, double width)
{
    p.setPen(line(width));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(screen, 1.5, 1.5);
    const double mid = screen.center().x();
    // The post starts at the outer edge of the outline, not at its middle line. For drawScreen the
    // bottom is 22 and the width 2.2, so it runs from 23.1 to 25.5, with the foot at 26.
    p.drawLine(QPointF(mid, screen.bottom() + width / 2), QPointF(mid, screen.bottom() + 3.5));
    p.drawLine(QPointF(mid - screen.width() / 5, screen.bottom() + 4),
               QPointF(mid + screen.width() / 5, screen.bottom() + 4));
}

void drawScreen(QPainter &p)
{
    drawMonitor(p, QRectF(3, 5, 26, 17), 2.2);
}

// The same block sits in the centre of both screens, at (8, 13) and (24, 13); moving one screen
// means moving its block too.
void drawMirror(QPainter &p)
{
    drawMonitor(p, QRectF(1.5, 8, 13, 10), 1.8);
    drawMonitor(p, QRectF(17.5, 8, 13, 10), 1.8);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRect(QRectF(5, 11, 6, 4));
    p.drawRect(QRectF(21, 11, 6, 4));
}

void drawExtend(QPainter &p)
{
    drawMonitor(p, QRectF(1.5, 8, 13, 10), 1.8);
    drawMonitor(p, QRectF(17.5, 8, 13, 10), 1.8);
    p.setPen(line(1.8));
    // The arrow crosses the gap between the screens, 14.5 to 17.5, and its tip is the centre of
    // the second one.
    p.drawLine(QPointF(9, 13), QPointF(24, 13));
    p.drawLine(QPointF(21, 10.5), QPointF(24, 13));
    p.drawLine(QPointF(21, 15.5), QPointF(24, 13));
}

// The tablet the notification-area icons show, seen from the front.
const QRectF tabletBody(3, 6, 26, 20);

void drawTray(QPainter &p)
{
    // At 18 pixels a unit is only 0.5625 of a pixel, so 3 units give a stroke of about 1.7.
    p.setPen(line(3));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(tabletBody, 3.5, 3.5);
    QPainterPath cast;
    cast.moveTo(12.5, 11);
    cast.lineTo(21.5, 16);
    cast.lineTo(12.5, 21);
    cast.closeSubpath();
    p.fillPath(cast, ink);
}

void drawTrayStop(QPainter &p)
{
    p.setPen(line(3));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(tabletBody, 3.5, 3.5);
    p.drawLine(QPointF(11, 21), QPointF(21, 11));
}

void drawTrayAttention(QPainter &p)
{
    QPainterPath body;
    body.addRoundedRect(tabletBody, 3.5, 3.5);
    QPainterPath mark;
    // The bar ends at 18.5 and the dot begins at 19.9; this gap is under one pixel at 18 pixels,
    // so it can't shrink much.
    mark.addRoundedRect(QRectF(14.2, 9.5, 3.6, 9), 1.8, 1.8);
    mark.addEllipse(QPointF(16, 22), 2.1, 2.1);
    p.fillPath(body.subtracted(mark), emberInk);
}

} // namespace

std::vector<Picture> iconPictures()
{
    const QSizeF grid(32, 32);
    const QSize glyph(32, 32);
    const QSize icon(18, 18); // the notification area's small icon size at 100 %
    return {
        {"ic_gear", drawGear, glyph, grid},
        {"ic_close", drawClose, glyph, grid},
        {"ic_sun", drawSun, glyph, grid},
        {"ic_ember", drawEmber, glyph, grid},
        {"ic_screen", drawScreen, glyph, grid},
        {"ic_mirror", drawMirror, glyph, grid},
        {"ic_extend", drawExtend, glyph, grid},
        {"ic_tray", drawTray, icon, grid},
        {"ic_tray_stop", drawTrayStop, icon, grid},
        {"ic_tray_attn", drawTrayAttention, icon, grid},
    };
}
