// The popup's pictures of whole machines, for the answers of its resolution question: a laptop and an
// all-in-one for "this computer", and the tablet standing upright. 32 pixels square on a 32-unit grid,
// white line drawings like the other glyph-sized pictures.
#include "Picture.h"

#include <QPainterPath>

namespace {

void drawLaptop(QPainter &p)
{
    p.setPen(line(2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(6, 7, 20, 14), 1.5, 1.5);
    // The base is wider than the lid, with the notch that lifts it in the middle of its front edge.
    QPainterPath base;
    base.moveTo(2.5, 23.5);
    base.lineTo(29.5, 23.5);
    base.lineTo(28, 26);
    base.lineTo(4, 26);
    base.closeSubpath();
    QPainterPath notch;
    notch.addRoundedRect(QRectF(13, 23, 6, 1.6), 0.8, 0.8);
    p.setPen(Qt::NoPen);
    p.fillPath(base.subtracted(notch), ink);
}

void drawAllInOne(QPainter &p)
{
    // The screen and its chin are one body: the chin is the solid band under the glass.
    QPainterPath body;
    body.addRoundedRect(QRectF(2.5, 3.5, 27, 19.5), 2, 2);
    QPainterPath glass;
    glass.addRect(QRectF(4.5, 5.5, 23, 13));
    p.fillPath(body.subtracted(glass), ink);
    QPainterPath stand;
    stand.moveTo(13, 23);
    stand.lineTo(19, 23);
    stand.lineTo(20, 27);
    stand.lineTo(12, 27);
    stand.closeSubpath();
    p.fillPath(stand, ink);
    p.setPen(line(1.8));
    p.drawLine(QPointF(9.5, 28), QPointF(22.5, 28));
}

void drawTabletUpright(QPainter &p)
{
    p.setPen(line(2.2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(8, 3, 16, 26), 2.5, 2.5);
    p.setPen(line(1.6));
    p.drawLine(QPointF(13.5, 25.5), QPointF(18.5, 25.5));
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QPointF(16, 6), 0.9, 0.9);
}

} // namespace

std::vector<Picture> popupPictures()
{
    const QSizeF grid(32, 32);
    const QSize glyph(32, 32);
    return {
        {"ic_macbook", drawLaptop, glyph, grid},
        {"ic_macaio", drawAllInOne, glyph, grid},
        {"ic_zt4_portrait", drawTabletUpright, glyph, grid},
    };
}
